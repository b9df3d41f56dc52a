/*
 * Decodes UTF-8 one sequence at a time. RuneCount walks the text by the size each Decode reports,
 * which is at least 1, so it always reaches the end.
 */
#include "base/utf8.hpp"

namespace kel::utf8 {

Rune Decode(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const Rune invalid{kReplacement, 1, false};
    // pos must be below text.size(), because byte(0) is read without a check.
    const std::size_t left = text.size() - pos;
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1, true};

    std::size_t need;
    char32_t value;
    char32_t min;
    // Lead bytes 0xC0, 0xC1 and anything above 0xF4 are invalid. For 0xE2 0x82 0xAC the value
    // builds up to 0x20AC.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2, value = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3, value = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4, value = b0 & 0x07, min = 0x10000;
    } else {
        return invalid;
    }
    if (left < need) return invalid;
    for (std::size_t i = 1; i < need; ++i) {
        const unsigned char b = byte(i);
        if ((b & 0xC0) != 0x80) return invalid;
        value = (value << 6) | (b & 0x3F);
    }
    // An overlong E0 80 80 builds the value 0, which is below min 0x800, so it is refused.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return invalid;
    return {value, need, true};
}

std::size_t RuneCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += Decode(text, pos).size) ++count;
    return count;
}

}  // namespace kel::utf8
