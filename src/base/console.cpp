/*
 * Writes prefixed lines, raw text and prompts to stdio streams, flushing each so the output
 * appears at once. It also wraps state words in ANSI colour codes and checks whether a descriptor
 * or standard input is a terminal.
 */
#include "base/console.hpp"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace kel {

void PrintLine(std::FILE* stream, std::string_view prefix, std::string_view message) {
    std::string line;
    line.reserve(prefix.size() + message.size() + 1);
    line.append(prefix).append(message).push_back('\n');
    if (stream == stderr) std::fflush(stdout);  // keep the two streams in the order they were written
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

Status WriteStdout(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        // errno is read before clearerr so the reported cause is the failed write's; clearing the
        // flag lets later writes start afresh.
        const int err = errno;
        std::clearerr(stdout);
        return Fail(Error::FromErrno(err, "write", "/dev/stdout"));
    }
    return {};
}

std::string ColorState(std::string_view state, bool colorEnabled) {
    if (!colorEnabled) return std::string(state);
    std::string_view color;
    if (state == "running") {
        color = "\x1b[32m";
    } else if (state == "stopped") {
        color = "\x1b[31m";
    } else if (state == "warning") {
        color = "\x1b[33m";
    } else {
        return std::string(state);
    }
    // The trailing reset keeps the colour from spilling into the text that follows.
    return std::string(color) + std::string(state) + "\x1b[0m";
}

bool IsTTY(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    // Any character device passes, not only terminals.
    return S_ISCHR(info.st_mode);
}

bool IsInteractiveTerminal() {
    termios attributes{};
    // tcgetattr fails on pipes and regular files, so this is false when input is redirected.
    return ::tcgetattr(STDIN_FILENO, &attributes) == 0;
}

void WritePrompt(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace kel
