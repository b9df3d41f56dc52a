/*
 * Reads lines from a descriptor through a buffer kept across calls, so bytes after a newline wait
 * for the next ReadLine. End of input is an Error with code 1 in a private category, which
 * IsEndOfInput tests, so callers can tell it apart from real read errors.
 */
#include "base/line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kel {

namespace {
class InputCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "input"; }
    std::string message(int) const override { return "EOF"; }
};

const std::error_category& InputErrorCategory() {
    static const InputCategory category;
    return category;
}
}  // namespace

bool IsEndOfInput(const Error& error) { return error.code() == std::error_code(1, InputErrorCategory()); }

Result<std::string> LineReader::ReadLine() {
    for (;;) {
        // Lines already buffered are returned before any further read; a carriage return before
        // the line feed stays in the line.
        if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        if (ended_) {
            if (buffer_.empty()) return Fail(Error("EOF", std::error_code(1, InputErrorCategory())));
            // A final unterminated line is returned once; with the buffer emptied, every later
            // call fails with EOF and reads nothing more.
            return std::exchange(buffer_, {});
        }
        char chunk[4096];
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) continue;
            return Fail(Error::FromErrno(errno, "read"));
        }
        if (got == 0) {
            ended_ = true;
        } else {
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }
}

}  // namespace kel
