#include "agent/utf8_carry.hpp"

#include <utility>

namespace kel::agent {

namespace {

// Bytes in a sequence led by `lead`, or 0 for a byte that cannot lead one.
std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `second` may follow `lead` in a valid sequence (no overlong forms,
// no surrogates, nothing above U+10FFFF).
bool ValidSecond(unsigned char lead, unsigned char second) {
    if ((second & 0xC0) != 0x80) return false;
    if (lead == 0xE0) return second >= 0xA0;
    if (lead == 0xED) return second <= 0x9F;
    if (lead == 0xF0) return second >= 0x90;
    if (lead == 0xF4) return second <= 0x8F;
    return true;
}

}  // namespace

std::size_t IncompleteTailLength(std::string_view text) {
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
        const std::size_t need = SequenceLength(byte);
        if (need <= back) return 0;  // complete, or not a lead at all
        if (back >= 2 && !ValidSecond(byte, static_cast<unsigned char>(text[size - back + 1]))) return 0;
        return back;
    }
    return 0;
}

std::string_view Utf8Carry::Take(std::string_view chunk) {
    std::string_view text = chunk;
    if (!held_.empty()) {
        joined_.assign(held_);
        joined_.append(chunk);
        text = joined_;
    }
    const std::size_t tail = IncompleteTailLength(text);
    held_.assign(text.substr(text.size() - tail));
    return text.substr(0, text.size() - tail);
}

std::string Utf8Carry::Flush() { return std::exchange(held_, {}); }

}  // namespace kel::agent
