#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kel::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
    char32_t value;    // kReplacement when the bytes are not valid UTF-8
    std::size_t size;  // bytes consumed: 1 for an invalid byte
    bool valid;
};

// Decodes the rune starting at `pos`. Overlong forms, surrogates and values above
// U+10FFFF are invalid; an invalid sequence consumes exactly one byte.
Rune Decode(std::string_view text, std::size_t pos);

// Number of runes, counting each invalid byte as one.
std::size_t RuneCount(std::string_view text);

}  // namespace kel::utf8
