#pragma once

#include <string>
#include <string_view>

namespace kel::agent {

// Keeps a character that a read cut in two from being sent as two broken halves:
// an incomplete UTF-8 sequence at the end of a chunk (at most three bytes) is held
// back and put in front of the next chunk. Bytes that can never become valid UTF-8
// pass through unchanged.
class Utf8Carry {
public:
    // The text to send now for `chunk`: the held-back bytes, then the chunk without
    // its own incomplete tail. May be empty. Valid until the next call; when nothing is
    // held back or cut off it is `chunk` itself, so most chunks are not copied.
    std::string_view Take(std::string_view chunk);
    // Whatever is still held back, for the end of the stream.
    std::string Flush();

private:
    std::string held_;
    std::string joined_;  // the held-back bytes and a chunk, when both are sent together
};

// The number of bytes at the end of `text` that start a valid UTF-8 sequence which
// the text does not finish (0 to 3).
std::size_t IncompleteTailLength(std::string_view text);

}  // namespace kel::agent
