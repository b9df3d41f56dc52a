#include "base/go_quote.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace kel {

bool IsPrintableRune(char32_t r) {
    // A hand-kept list of invisible, control and format characters; anything not listed,
    // unassigned code points included, counts as printable.
    if (r < 0x20 || r == 0x7F) return false;
    if (r >= 0x80 && r <= 0x9F) return false;                       // C1 controls
    if (r == 0xA0 || r == 0xAD) return false;                       // no-break space, soft hyphen
    if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F)) return false;  // spaces, zero-width marks
    if (r >= 0x2028 && r <= 0x202F) return false;                   // separators, bidi controls, narrow nbsp
    if (r >= 0x205F && r <= 0x206F) return false;                   // math space, invisible operators
    if (r == 0x3000 || r == 0xFEFF) return false;
    if (r >= 0xFFF9 && r <= 0xFFFB) return false;  // interlinear annotation
    if (r == 0xFFFE || r == 0xFFFF) return false;
    if (r >= 0xE000 && r <= 0xF8FF) return false;    // private use
    if (r >= 0xE0000 && r <= 0xE007F) return false;  // tag characters
    if (r >= 0xF0000) return false;                  // supplementary private use
    if (r == 0x061C || r == 0x180E || (r >= 0x0600 && r <= 0x0605) || r == 0x06DD || r == 0x070F) {
        return false;
    }
    return true;
}

std::string GoQuote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Rune rune = utf8::Decode(text, pos);
        // An invalid byte is escaped alone and skipped, so decoding resumes at the next byte: the
        // bytes 61 FF 62 quote as "a\xffb".
        if (!rune.valid) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos]));
            pos += 1;
            continue;
        }
        const char32_t r = rune.value;
        switch (r) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (IsPrintableRune(r)) {
                    // Copies the input's own bytes rather than re-encoding the rune, so the output
                    // keeps the input's encoding exactly.
                    out.append(text.substr(pos, rune.size));
                } else if (r < 0x20 || r == 0x7F) {
                    // ASCII controls without a named escape get two hex digits: 0x01 becomes \x01.
                    out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
                } else if (r < 0x10000) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
                } else {
                    out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
                }
        }
        pos += rune.size;
    }
    out.push_back('"');
    return out;
}

}  // namespace kel
