#pragma once

#include <string>
#include <string_view>

namespace kel {

// Double-quotes text with backslash escapes, as the %q verb of the messages shows it:
// printable characters stay as they are, control and invisible characters become
// \n, \t, \x.., \u.... escapes, bytes that are not valid UTF-8 become \x...
std::string GoQuote(std::string_view text);

// Whether a character is shown as itself inside GoQuote.
bool IsPrintableRune(char32_t rune);

}  // namespace kel
