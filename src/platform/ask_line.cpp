#include "platform/ask_line.hpp"

#include <cstdio>

#include "base/strings.hpp"

namespace kel::platform {

Result<std::string> askLine(LineReader& input, const std::string& prompt) {
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout);
    auto line = input.ReadLine();
    if (!line) return Fail(line.error().wrap("read answer"));
    return TrimSpace(*line);
}

}  // namespace kel::platform
