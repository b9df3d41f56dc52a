/*
 * Encodes bytes to standard padded Base64 and decodes it strictly, reusing the input string's
 * storage for the decoded bytes. Encoding packs each three bytes into a 24-bit number and emits
 * four six-bit alphabet lookups. Decoding maps characters back through a table built at compile
 * time, skips line breaks, and accepts padding only in the final quad.
 */
#include "base/base64.hpp"

#include <array>

namespace kel {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> DecodeTable() {
    std::array<int, 256> table{};
    // Every byte outside the alphabet, '=' included, stays -1, and the decoder rejects it.
    for (int& value : table) value = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kDecode = DecodeTable();
}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
        out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        // A one-byte tail such as "M" gives "TQ==", and a two-byte tail gives a single '='.
        out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], rest == 2 ? kAlphabet[(n >> 6) & 63] : '=', '='};
    }
    return out;
}

Status Base64DecodeInPlace(std::string& text) {
    std::size_t length = 0;  // without line breaks
    for (const char c : text) length += c != '\r' && c != '\n';
    if (length % 4 != 0) return Fail("illegal base64 data: length is not a multiple of 4");
    // Four characters give at most three bytes, so the output never overtakes the input.
    std::size_t out = 0;
    std::size_t position = 0;  // in the text without line breaks
    int values[4];
    int filled = 0;
    int padding = 0;
    for (const char c : text) {
        if (c == '\r' || c == '\n') continue;
        // Padding is accepted only among the last four counted characters and only after two data
        // characters; once padding is seen, any later data character fails.
        const bool lastQuad = position >= length - 4;
        if (c == '=' && lastQuad && filled >= 2) {
            values[filled++] = 0;
            ++padding;
        } else if (padding > 0 || (values[filled++] = kDecode[static_cast<unsigned char>(c)]) < 0) {
            return Fail("illegal base64 data at input byte " + std::to_string(position));
        }
        ++position;
        if (filled < 4) continue;
        const unsigned n = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
        text[out++] = static_cast<char>(n >> 16);
        // Each '=' drops one output byte from the end of the quad, so "TQ==" yields only the top
        // byte.
        if (padding < 2) text[out++] = static_cast<char>((n >> 8) & 0xFF);
        if (padding < 1) text[out++] = static_cast<char>(n & 0xFF);
        filled = 0;
    }
    text.resize(out);
    return {};
}

Result<std::string> Base64Decode(std::string_view text) {
    std::string bytes(text);
    if (auto decoded = Base64DecodeInPlace(bytes); !decoded) return Fail(decoded.error());
    return bytes;
}

}  // namespace kel
