#include "runner/log_tail.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "base/files.hpp"

namespace kel::runner {

namespace {

// Enough for the usual few dozen lines in one read, as tail reads.
constexpr std::size_t kChunk = 16 * 1024;

Result<std::size_t> ReadAt(int fd, char* buffer, std::size_t size, off_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, size, offset);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return Fail(Error::FromErrno(errno, "read"));
    }
}

// The offset just past the last line feed at or after `from`, or `from` when there is none.
Result<off_t> CompleteLinesEnd(int fd, off_t from, std::vector<char>& buffer) {
    off_t end = from;
    for (off_t at = from;;) {
        auto got = ReadAt(fd, buffer.data(), buffer.size(), at);
        if (!got) return Fail(got.error());
        if (*got == 0) return end;
        const std::string_view chunk(buffer.data(), *got);
        if (const auto feed = chunk.rfind('\n'); feed != std::string_view::npos)
            end = at + static_cast<off_t>(feed) + 1;
        at += static_cast<off_t>(*got);
    }
}

void WriteOut(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

}  // namespace

Result<std::vector<std::string>> ReadLastNLines(const std::string& path, long long count) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Fail(Error::FromErrno(errno, "open", path));
    auto last = ReadLastNLinesOf(fd.get(), count);
    if (!last) return Fail(last.error());
    return std::move(last->lines);
}

namespace {

// The offset just past the last line feed before `size`, or 0 when there is none.
Result<off_t> LastFeedEnd(int fd, off_t size) {
    std::vector<char> buffer(kChunk);
    for (off_t position = size; position > 0;) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(position, static_cast<off_t>(kChunk)));
        position -= static_cast<off_t>(want);
        auto got = ReadAt(fd, buffer.data(), want, position);
        if (!got) return Fail(got.error());
        const std::string_view chunk(buffer.data(), *got);
        if (const auto feed = chunk.rfind('\n'); feed != std::string_view::npos)
            return position + static_cast<off_t>(feed) + 1;
    }
    return 0;
}

Result<LastLines> LastLinesBefore(int fd, long long count, off_t size) {
    LastLines result{{}, size};
    std::vector<std::string>& lines = result.lines;
    if (count <= 0 || size == 0) return result;

    // Walk back from the end collecting whole chunks until the text holds `count` line
    // feeds before its last character (a final line feed ends the last line, it does
    // not start another one).
    std::string tail;
    off_t position = size;
    long long feeds = 0;
    std::vector<char> buffer(kChunk);
    while (position > 0 && feeds < count) {
        const std::size_t size = static_cast<std::size_t>(std::min<off_t>(position, static_cast<off_t>(kChunk)));
        position -= static_cast<off_t>(size);
        auto got = ReadAt(fd, buffer.data(), size, position);
        if (!got) return Fail(got.error());
        const std::string_view chunk(buffer.data(), *got);
        feeds += std::count(chunk.begin(), chunk.end(), '\n');
        if (tail.empty() && chunk.ends_with('\n')) --feeds;
        tail.insert(0, chunk);
    }

    // Only the last `count` lines become strings: they begin just past the count-th line
    // feed from the end, not counting one that ends the text.
    std::size_t start = 0;
    long long found = 0;
    const std::size_t searchEnd = tail.ends_with('\n') ? tail.size() - 1 : tail.size();
    for (std::size_t i = searchEnd; i > 0; --i) {
        if (tail[i - 1] == '\n' && ++found == count) {
            start = i;
            break;
        }
    }
    while (start < tail.size()) {
        std::size_t end = tail.find('\n', start);
        const bool terminated = end != std::string::npos;
        if (!terminated) end = tail.size();
        std::string line = tail.substr(start, end - start);
        if (terminated && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return result;
}

}  // namespace

Result<LastLines> ReadLastNLinesOf(int fd, long long count) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Fail(Error::FromErrno(errno, "stat"));
    return LastLinesBefore(fd, count, info.st_size);
}

Result<LastLines> ReadLastWholeLinesOf(int fd, long long count) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Fail(Error::FromErrno(errno, "stat"));
    auto wholeEnd = LastFeedEnd(fd, info.st_size);
    if (!wholeEnd) return Fail(wholeEnd.error());
    return LastLinesBefore(fd, count, *wholeEnd > 0 ? *wholeEnd : info.st_size);
}

Status FollowLogs(int fd, off_t from, std::FILE* out) {
    off_t position = from;

    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous);

    constexpr auto kTick = std::chrono::milliseconds(200);
    auto nextTick = std::chrono::steady_clock::now() + kTick;
    std::vector<char> buffer(kChunk);
    for (;;) {
        const auto wait =
            std::max(nextTick - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        if (::sigtimedwait(&interrupt, nullptr, &timeout) == SIGINT) break;
        if (std::chrono::steady_clock::now() < nextTick) continue;  // woken early by another signal
        nextTick += kTick;

        // Print up to the last line feed written so far; a partial line after it stays
        // unread until a later tick finds its line feed, so it is printed whole and once.
        auto complete = CompleteLinesEnd(fd, position, buffer);
        if (!complete || *complete == position) continue;  // a failed read is tried again on the next tick
        for (off_t at = position; at < *complete;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<off_t>(*complete - at, static_cast<off_t>(kChunk)));
            auto got = ReadAt(fd, buffer.data(), want, at);
            if (!got || *got == 0) break;
            WriteOut(out, std::string_view(buffer.data(), *got));
            at += static_cast<off_t>(*got);
        }
        position = *complete;
        std::fflush(out);
    }
    WriteOut(out, "\n");
    std::fflush(out);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return {};
}

}  // namespace kel::runner
