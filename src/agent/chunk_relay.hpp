#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/utf8_carry.hpp"

namespace kel::agent {

// Turns the reads of a shell's output into chunks, one read behind: a chunk is passed on
// once the read after it has returned, so it can say whether more output is already there.
// The receiver may then leave waking whoever sends the chunks on until a burst has ended.
// A character that a read cut in two is kept whole (see Utf8Carry).
class ChunkRelay {
public:
    // `chunk` is valid only during the call. `moreFollows` is true when the next chunk
    // has been read already and will be passed on straight away; the last chunk of every
    // burst comes with false.
    using Emit = std::function<void(std::string_view chunk, bool moreFollows)>;

    ChunkRelay(std::size_t readSize, Emit emit);

    // Where to read next, `readSize` bytes: never over the chunk still held.
    std::span<char> Buffer();
    // `size` bytes were read into Buffer(). The chunk held so far goes on, told that more
    // follows, and this read's text is held in its place.
    void Received(std::size_t size);
    // Nothing is waiting to be read: the held chunk goes on as the last of its burst.
    void Idle();
    // The stream has ended: everything held goes on.
    void End();

private:
    void Hold(std::string_view text);

    const std::size_t readSize_;
    Emit emit_;
    std::vector<char> buffer_;  // two halves: the held chunk's read and the next read
    std::size_t half_ = 0;      // the half Buffer() hands out
    Utf8Carry carry_;
    std::string_view held_;  // the chunk not yet passed on; empty when there is none
    std::string heldCopy_;   // its text when Utf8Carry made it out of two reads
};

}  // namespace kel::agent
