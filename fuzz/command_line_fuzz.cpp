// argv from bytes (words split at NUL): the parser finds a command or reports a failure
// that names one, never faults.
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/parser.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kel::cli;
    std::vector<std::string> words;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        words.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    ParsedFlags flags;
    const Command root = BuildCommandTree(flags);
    const auto parsed = ParseCommandLine(root, words);
    if (parsed) {
        FUZZ_CHECK(parsed->command != nullptr);
    } else {
        FUZZ_CHECK(parsed.error().command != nullptr);
        FUZZ_CHECK(!parsed.error().error.message().empty());
    }
    return 0;
}
