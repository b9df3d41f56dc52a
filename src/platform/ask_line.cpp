/*
 * Console questions. AskLine prints a prompt, flushes it, reads one line from the caller's
 * LineReader and trims it. Confirm builds yes/no questions on top of AskLine: it lower-cases the
 * answer, including two Cyrillic capitals, and matches it against a fixed set of yes words. An
 * empty answer takes the default passed by ConfirmDefaultYes or ConfirmDefaultNo.
 */
#include "platform/ask_line.hpp"

#include <cstdio>

#include "base/strings.hpp"

namespace kel::platform {

Result<std::string> AskLine(LineReader& input, const std::string& prompt) {
    std::fputs(prompt.c_str(), stdout);
    // The prompt has no line feed, so without this flush it could stay buffered while ReadLine
    // blocks.
    std::fflush(stdout);
    auto line = input.ReadLine();
    if (!line) return Fail(line.error().Wrap("read answer"));
    return TrimSpace(*line);
}

namespace {

// Lower case for ASCII and the Cyrillic capitals, so "ДА" reads like "да".
std::string LowerAnswer(const std::string& answer) {
    std::string lower = ToLower(answer);
    for (const auto& [upper, small] : {std::pair{"Д", "д"}, std::pair{"А", "а"}}) {
        // In UTF-8 both the capital and the small letter are two bytes, so the in-place replace
        // keeps the length. Restarting the search at `at` cannot loop, because the small letter no
        // longer matches.
        for (auto at = lower.find(upper); at != std::string::npos; at = lower.find(upper, at))
            lower.replace(at, 2, small);
    }
    return lower;
}

Result<bool> Confirm(LineReader& input, const std::string& question, const char* choices, bool emptyMeans) {
    auto answer = AskLine(input, question + choices);
    if (!answer) return Fail(answer.error());
    const std::string lower = LowerAnswer(*answer);
    // Any non-empty answer outside the four yes words counts as no, so "maybe" gives false even
    // when the default is yes.
    if (lower.empty()) return emptyMeans;
    return lower == "y" || lower == "yes" || lower == "д" || lower == "да";
}

}  // namespace

Result<bool> ConfirmDefaultYes(LineReader& input, const std::string& question) {
    return Confirm(input, question, " [Y/n]: ", true);
}

Result<bool> ConfirmDefaultNo(LineReader& input, const std::string& question) {
    return Confirm(input, question, " [y/N]: ", false);
}

}  // namespace kel::platform
