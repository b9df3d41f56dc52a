// Go-style quoting: whatever the bytes, the quoted text is one line of printable ASCII
// or printable runes that an unquoting decoder turns back into exactly those bytes.
#include <optional>

#include "base/go_quote.hpp"
#include "fuzz_support.hpp"

namespace {

void AppendUtf8(std::string& out, char32_t rune) {
    if (rune < 0x80) {
        out += static_cast<char>(rune);
    } else if (rune < 0x800) {
        out += static_cast<char>(0xC0 | (rune >> 6));
        out += static_cast<char>(0x80 | (rune & 0x3F));
    } else if (rune < 0x10000) {
        out += static_cast<char>(0xE0 | (rune >> 12));
        out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (rune & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (rune >> 18));
        out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (rune & 0x3F));
    }
}

std::optional<std::uint32_t> Hex(std::string_view digits) {
    std::uint32_t value = 0;
    for (char c : digits) {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return value;
}

// Go's unquoting of a double-quoted literal.
std::optional<std::string> Unquote(std::string_view quoted) {
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
    quoted = quoted.substr(1, quoted.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        const char c = quoted[i];
        if (c == '"' || c == '\n') return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == quoted.size()) return std::nullopt;
        const char e = quoted[i];
        const auto escape = std::string_view("abfnrtv\\\"").find(e);
        if (escape != std::string_view::npos) {
            out += "\a\b\f\n\r\t\v\\\""[escape];
            continue;
        }
        const std::size_t width = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
        if (width == 0 || i + width >= quoted.size()) return std::nullopt;
        const auto value = Hex(quoted.substr(i + 1, width));
        if (!value) return std::nullopt;
        i += width;
        if (e == 'x') {
            out += static_cast<char>(*value);
        } else {
            if (*value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
            AppendUtf8(out, *value);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string quoted = kel::GoQuote(bytes);
    const auto back = Unquote(quoted);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == bytes);
    return 0;
}
