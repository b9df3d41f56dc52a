#pragma once

#include <string>

#include "base/error.hpp"

namespace kel {

// A buffered reader of lines from a descriptor (4096 bytes at a time). The program
// keeps one for the command layer and one for the platform layer, each for its
// whole life, so no typed-ahead answer is lost between prompts.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The next line without its line feed. At the end of input a last unterminated line
    // is returned; after that the read fails with "EOF" (see IsEndOfInput).
    Result<std::string> ReadLine();

private:
    int fd_;
    std::string buffer_;
    bool ended_ = false;
};

// Whether a read failed only because the input had ended.
bool IsEndOfInput(const Error& error);

}  // namespace kel
