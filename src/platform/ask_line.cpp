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

namespace {

// Lower case for ASCII and the Cyrillic capitals, so "ДА" reads like "да".
std::string lowerAnswer(const std::string& answer) {
    std::string lower = ToLower(answer);
    for (const auto& [upper, small] : {std::pair{"Д", "д"}, std::pair{"А", "а"}}) {
        for (auto at = lower.find(upper); at != std::string::npos; at = lower.find(upper, at))
            lower.replace(at, 2, small);
    }
    return lower;
}

Result<bool> confirm(LineReader& input, const std::string& question, const char* choices, bool emptyMeans) {
    auto answer = askLine(input, question + choices);
    if (!answer) return Fail(answer.error());
    const std::string lower = lowerAnswer(*answer);
    if (lower.empty()) return emptyMeans;
    return lower == "y" || lower == "yes" || lower == "д" || lower == "да";
}

}  // namespace

Result<bool> confirmDefaultYes(LineReader& input, const std::string& question) {
    return confirm(input, question, " [Y/n]: ", true);
}

Result<bool> confirmDefaultNo(LineReader& input, const std::string& question) {
    return confirm(input, question, " [y/N]: ", false);
}

}  // namespace kel::platform
