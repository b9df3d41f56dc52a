/*
 * Checks GoQuote: printable text, valid multi-byte UTF-8 included, passes through inside double
 * quotes, while quotes, backslashes, control bytes and invalid bytes are escaped.
 */
#include <gtest/gtest.h>

#include "base/go_quote.hpp"

namespace kel {
namespace {

struct QuoteCase {
    std::string input;
    std::string want;
};

TEST(GoQuote, EscapesWhatIsNotPrintable) {
    const std::vector<QuoteCase> cases = {
        {"", R"("")"},
        {"shell-eedb1b0f", R"("shell-eedb1b0f")"},
        {"say \"hi\"\\", R"("say \"hi\"\\")"},
        {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
        {"\a\b\f\v", R"("\a\b\f\v")"},
        {std::string("nul\0x", 5), R"("nul\x00x")"},
        {"\x7f", R"("\x7f")"},
        {"Привет, мир", R"("Привет, мир")"},
        {"\xff\xfe", R"("\xff\xfe")"},
        {"\xd0", R"("\xd0")"},                    // a cut-off two-byte character
        {"\xc2\xa0", R"("\u00a0")"},              // no-break space
        {"\xe2\x80\x8b", R"("\u200b")"},          // zero-width space
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // tag character, invisible
        {"😀", R"("😀")"},
    };
    for (const auto& c : cases) EXPECT_EQ(GoQuote(c.input), c.want) << c.input;
}

}  // namespace
}  // namespace kel
