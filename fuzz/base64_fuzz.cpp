// Base64: decoding in place agrees with a plain reference decoder on any text, and what
// kel encodes decodes back to the same bytes.
#include <optional>

#include "base/base64.hpp"
#include "fuzz_support.hpp"

namespace {

// Strict standard Base64 with "=" padding; CR and LF ignored anywhere.
std::optional<std::string> ReferenceDecode(std::string_view text) {
    std::string clean;
    for (char c : text) {
        if (c != '\r' && c != '\n') clean += c;
    }
    if (clean.size() % 4 != 0) return std::nullopt;
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        const bool last = i + 4 == clean.size();
        int padding = 0;
        std::uint32_t bits = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = clean[i + j];
            if (c == '=') {
                if (!last || j < 2) return std::nullopt;
                ++padding;
                bits <<= 6;
                continue;
            }
            if (padding > 0) return std::nullopt;
            const auto at = alphabet.find(c);
            if (at == std::string::npos) return std::nullopt;
            bits = (bits << 6) | static_cast<std::uint32_t>(at);
        }
        out += static_cast<char>(bits >> 16);
        if (padding < 2) out += static_cast<char>((bits >> 8) & 0xff);
        if (padding < 1) out += static_cast<char>(bits & 0xff);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(kel::Base64Decode(kel::Base64Encode(bytes)) == bytes);

    const auto reference = ReferenceDecode(bytes);
    std::string inPlace = bytes;
    const bool decoded = kel::Base64DecodeInPlace(inPlace).has_value();
    const auto copied = kel::Base64Decode(bytes);
    FUZZ_CHECK(decoded == copied.has_value());
    if (decoded) FUZZ_CHECK(inPlace == *copied);
    // Padding bits that are not zero are the one thing a strict decoder may refuse that
    // the reference takes; whatever kel accepts, the reference reads the same way.
    if (decoded) FUZZ_CHECK(reference && *reference == inPlace);
    // And every canonical encoding, with line breaks anywhere, is accepted.
    std::string clean;
    for (char c : bytes) {
        if (c != '\r' && c != '\n') clean += c;
    }
    if (reference && kel::Base64Encode(*reference) == clean) FUZZ_CHECK(decoded);
    return 0;
}
