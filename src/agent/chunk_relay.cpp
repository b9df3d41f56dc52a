#include "agent/chunk_relay.hpp"

#include <utility>

namespace kel::agent {

ChunkRelay::ChunkRelay(std::size_t readSize, Emit emit)
    : readSize_(readSize), emit_(std::move(emit)), buffer_(2 * readSize) {}

std::span<char> ChunkRelay::Buffer() { return {buffer_.data() + half_ * readSize_, readSize_}; }

void ChunkRelay::Received(std::size_t size) {
    // The held chunk lies in the other half or in heldCopy_, neither of which Take touches.
    const std::string_view text = carry_.Take(std::string_view(Buffer().data(), size));
    if (text.empty()) return;  // only the start of a character: it waits in the carry
    if (!held_.empty()) emit_(held_, true);
    Hold(text);
}

void ChunkRelay::Idle() {
    if (!held_.empty()) emit_(std::exchange(held_, {}), false);
}

void ChunkRelay::End() {
    const std::string rest = carry_.Flush();
    if (!held_.empty()) emit_(std::exchange(held_, {}), !rest.empty());
    if (!rest.empty()) emit_(rest, false);
}

void ChunkRelay::Hold(std::string_view text) {
    const bool inBuffer = text.data() >= buffer_.data() && text.data() < buffer_.data() + buffer_.size();
    if (inBuffer) {
        held_ = text;
        half_ ^= 1;  // the next read must not overwrite it
    } else {
        // Utf8Carry's own joined text, which its next Take overwrites.
        heldCopy_.assign(text);
        held_ = heldCopy_;
    }
}

}  // namespace kel::agent
