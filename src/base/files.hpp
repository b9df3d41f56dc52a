#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/large_text.hpp"

namespace kel {

// The whole file. A missing file fails with the ENOENT code, so callers can tell it apart.
Result<std::string> ReadFile(const std::string& path);
// The same in memory fit for megabytes.
Result<LargeText> ReadLargeFile(const std::string& path);
// The same for a file that must be a regular one (after following links): a device, a
// FIFO or a directory there is refused, and the open never blocks.
Result<std::string> ReadRegularFile(const std::string& path);

// Reads `fd` from its current offset to the end, handing each piece (up to `chunkSize`
// bytes) to `onChunk`. The handler's error stops the reading and is returned; a failed
// read gives "read <path>: …".
Status ReadChunks(int fd, const std::string& path, std::size_t chunkSize,
                  const std::function<Status(std::string_view)>& onChunk);

bool PathExists(const std::string& path);

// Creates the directory and any missing parents with `mode`; an existing directory is fine.
Status MakeDirs(const std::string& path, mode_t mode = 0755);

// Every whole-file rewrite goes through here. The new contents go to a temporary file
// created exclusively beside `path` (never through a link), which is flushed to disk, given
// exactly `mode` and renamed over `path`: a reader, or a crash, sees the old or the new
// contents, never a part. A `path` that exists and is no regular file (a link, a directory,
// a device) is refused and left alone. Callers that keep a file's mode pass the old one.
// `fill` writes the contents to the descriptor; its error ends the rewrite and is returned.
Status ReplaceFile(const std::string& path, mode_t mode, const std::function<Status(int fd)>& fill);
// The same with the whole contents at hand.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Where a chain of symbolic links at `path` ends (`path` itself when it is no link); the
// end need not exist. A relative link is taken from the link's own directory. A chain of
// more than 40 links fails as the system's own lookup does.
Result<std::string> FollowLinks(const std::string& path);

// Writes every byte, retrying short writes and interruptions and waiting while a
// non-blocking descriptor is full; returns errno on failure.
int WriteAll(int fd, std::string_view data);

// A file descriptor closed when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Both ends of a pipe, each closed on exec and when it goes out of scope.
struct PipeEnds {
    UniqueFd read;
    UniqueFd write;
};
Result<PipeEnds> Pipe();

// Deletes a directory with everything in it when it goes out of scope.
class RemoveTreeOnExit {
public:
    explicit RemoveTreeOnExit(std::string path) : path_(std::move(path)) {}
    ~RemoveTreeOnExit();
    RemoveTreeOnExit(const RemoveTreeOnExit&) = delete;
    RemoveTreeOnExit& operator=(const RemoveTreeOnExit&) = delete;

private:
    std::string path_;
};

// TMPDIR, or /tmp when it is unset or empty.
std::string TempDirectory();

struct TempFile {
    std::string path;
    UniqueFd fd;
};

// A new file "<prefix><pid>.<random decimal><suffix>" in `dir`, created exclusively with
// mode 0600. Files of the same prefix that a process now gone left behind (killed while
// writing) are removed first.
Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix, std::string_view suffix = "");
// A new directory "<prefix><pid>.<random>" in `dir`, mode 0700; directories of the same
// prefix that a process now gone left behind are removed first, with what they hold.
Result<std::string> CreateTempDirectory(const std::string& dir, std::string_view prefix);
// The same relative to an open directory (`path` is then relative to it), with `mode`
// (before the umask). Never follows a link.
Result<TempFile> CreateTempFileAt(int dirFd, std::string_view prefix, std::string_view suffix, mode_t mode);

// Deletes a file when it goes out of scope (whether it still exists or not), so a
// temporary download never outlives the command that made it.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
    ~RemoveOnExit();
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    std::string path_;
};

}  // namespace kel
