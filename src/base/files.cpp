/*
 * Low-level file helpers: owning descriptor and cleanup guards, and temporary files named with the
 * creator's pid so that leftovers of dead processes can be swept. It also holds whole-file readers
 * that size their reads from fstat, directory creation, and atomic replacement through a temporary
 * file, fsync and rename. ReplaceFile builds on CreateTempFile, which builds on CreateTempFileAt.
 */
#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/recorded_process.hpp"

namespace kel {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

RemoveOnExit::~RemoveOnExit() { ::unlink(path_.c_str()); }

RemoveTreeOnExit::~RemoveTreeOnExit() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

namespace {

// `rest` is what follows the prefix in a temporary file's name: "<pid>.<random><suffix>".
// True when the process that made it is gone (killed before it could clean up).
bool WriterIsGone(std::string_view rest) {
    const auto dot = rest.find('.');
    pid_t pid = 0;
    const auto [end, error] =
        std::from_chars(rest.data(), rest.data() + (dot == std::string_view::npos ? 0 : dot), pid);
    // Only a name beginning "<digits>." with a positive pid other than this process's qualifies.
    // For "1234.5678.tmp", pid 1234 is parsed and the file goes only if ProcessAlive reports it
    // gone. A name without a dot parses nothing and is kept.
    if (error != std::errc() || end != rest.data() + dot || pid <= 0 || pid == ::getpid()) return false;
    return !ProcessAlive(pid);
}

// Removes the temporary files with this prefix whose writers are gone. A writer that is
// still at work keeps its file, so concurrent writers never disturb each other.
void RemoveAbandonedTempFiles(int dirFd, std::string_view prefix) {
    // Splits the prefix into a directory part, opened relative to dirFd, and a name prefix:
    // "/tmp/kel-" gives "/tmp/" and "kel-". A prefix without a slash scans ".".
    const auto slash = prefix.rfind('/');
    const std::string dir = slash == std::string_view::npos ? "." : std::string(prefix.substr(0, slash + 1));
    const std::string_view namePrefix = slash == std::string_view::npos ? prefix : prefix.substr(slash + 1);
    UniqueFd dirHandle(::openat(dirFd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirHandle) return;
    DIR* listing = ::fdopendir(dirHandle.get());
    if (listing == nullptr) return;
    (void)dirHandle.release();
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name.starts_with(namePrefix) && WriterIsGone(name.substr(namePrefix.size()))) {
            // Directories fail unlinkat with EISDIR and are removed as whole trees. This happens
            // only when paths are relative to the working directory, where `dir` joined with the
            // name forms a usable path.
            if (::unlinkat(::dirfd(listing), entry->d_name, 0) != 0 && errno == EISDIR && dirFd == AT_FDCWD) {
                std::error_code ignored;
                std::filesystem::remove_all(dir + "/" + std::string(name), ignored);
            }
        }
    }
    ::closedir(listing);
}

}  // namespace

Result<TempFile> CreateTempFileAt(int dirFd, std::string_view prefix, std::string_view suffix, mode_t mode) {
    RemoveAbandonedTempFiles(dirFd, prefix);
    const std::string owner = std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto bytes = RandomBytes(4);
        if (!bytes) return Fail(bytes.error());
        std::uint32_t random = 0;
        // Four random bytes are folded big-endian into a number: bytes 01 02 03 04 give 16909060.
        for (const char c : *bytes) random = (random << 8) | static_cast<unsigned char>(c);
        std::string path = std::string(prefix) + owner + std::to_string(random) + std::string(suffix);
        // O_EXCL makes a name collision fail instead of reusing an existing file, and O_NOFOLLOW
        // refuses a link planted at the name.
        UniqueFd fd(::openat(dirFd, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd) return TempFile{std::move(path), std::move(fd)};
        // Only a collision is retried with a new random part; after 100 collisions the call gives
        // up with EEXIST on the prefix.
        if (errno != EEXIST) return Fail(Error::FromErrno(errno, "open", path));
    }
    return Fail(Error::FromErrno(EEXIST, "open", prefix));
}

Result<std::string> CreateTempDirectory(const std::string& dir, std::string_view prefix) {
    const std::string start = JoinPath({dir, std::string(prefix)});
    RemoveAbandonedTempFiles(AT_FDCWD, start);
    // The pid goes before mkdtemp's six placeholder characters so a later sweep can tell from the
    // name that the creator is gone; mkdtemp creates the directory with mode 0700.
    std::string pattern = start + std::to_string(::getpid()) + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return Fail(Error::FromErrno(errno, "mkdtemp", pattern));
    return pattern;
}

Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix, std::string_view suffix) {
    return CreateTempFileAt(AT_FDCWD, JoinPath({dir, std::string(prefix)}), suffix, 0600);
}

Result<std::string> FollowLinks(const std::string& path) {
    std::string current = path;
    // Up to 41 read_symlink steps are made, each replacing `current` with the link's target. A
    // chain still going after that fails with ELOOP, naming the starting path.
    for (int links = 0; links <= 40; ++links) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(current, error);
        if (error) {
            // Not a link (or nothing there): the chain ends here.
            if (error == std::errc::invalid_argument || error == std::errc::no_such_file_or_directory) return current;
            return Fail(Error::FromErrno(error.value(), "readlink", current));
        }
        // Not cleaned: ".." after a linked directory means what the kernel makes of it.
        current = target.is_absolute() ? target.string() : DirName(current) + "/" + target.string();
    }
    return Fail(Error::FromErrno(ELOOP, "readlink", path));
}

Result<PipeEnds> Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(Error::FromErrno(errno, "pipe"));
    return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // A short write drops what was written and loops for the rest: writing 10 bytes that
        // returns 4 leaves 6 to retry.
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // A non-blocking descriptor that is full: wait until it takes more.
                pollfd ready{fd, POLLOUT, 0};
                if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
                continue;
            }
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

Status ReadChunks(int fd, const std::string& path, std::size_t chunkSize,
                  const std::function<Status(std::string_view)>& onChunk) {
    // One buffer of chunkSize is reused for every read, so each view handed to onChunk is valid
    // only during that call.
    std::vector<char> buffer(chunkSize);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return Fail(Error::FromErrno(errno, "read", path));
        }
        if (got == 0) return {};
        if (auto handled = onChunk(std::string_view(buffer.data(), static_cast<std::size_t>(got))); !handled)
            return handled;
    }
}

namespace {

Error NotARegularFile(const std::string& path) { return Error("refusing " + path + ": not a regular file"); }

template <class Text>
Result<Text> ReadOpened(const UniqueFd& fd, const std::string& path, const struct stat* info, Text data) {
    // Read straight into the string: a regular file in one call of its own size (the next
    // sees its end), anything else 64 KiB at a time. A 64 KiB buffer for a small file would
    // cost every start-up its fresh pages, and copying a large one through it costs a pass.
    constexpr std::size_t kMaxChunk = 64 * 1024;
    std::size_t chunk = kMaxChunk;
    // For a 100-byte file, chunk is 101. The first read returns 100, less than asked, so the probe
    // below sees 0 and the string ends at exactly 100 bytes without growing again.
    if (info != nullptr && S_ISREG(info->st_mode)) chunk = static_cast<std::size_t>(info->st_size) + 1;
    const auto readInto = [&](char* bytes, std::size_t size) {
        ssize_t got;
        do {
            got = ::read(fd.get(), bytes, size);
        } while (got < 0 && errno == EINTR);
        return got;
    };
    for (;;) {
        // Grown without filling the new room first: the read fills what it can.
        const std::size_t used = data.size();
        ssize_t got = 0;
        data.resize_and_overwrite(used + chunk, [&](char* bytes, std::size_t) {
            got = readInto(bytes + used, chunk);
            // The callback's return sets the final length, so a failed or zero read leaves the
            // string at its old size instead of holding unread bytes.
            return used + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
        });
        if (got < 0) return Fail(Error::FromErrno(errno, "read", path));
        if (got == 0) return data;
        if (static_cast<std::size_t>(got) < chunk) {
            // Most likely the end: make sure without growing the string for it.
            char probe[4096];
            const ssize_t more = readInto(probe, sizeof probe);
            if (more < 0) return Fail(Error::FromErrno(errno, "read", path));
            if (more == 0) return data;
            data.append(probe, static_cast<std::size_t>(more));
        }
        // After the first round, including for a file that grew past its fstat size, reads
        // continue in 64 KiB steps.
        chunk = kMaxChunk;
    }
}

template <class Text>
Result<Text> OpenAndRead(const std::string& path, Text data) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Fail(Error::FromErrno(errno, "open", path));
    struct stat info {};
    return ReadOpened(fd, path, ::fstat(fd.get(), &info) == 0 ? &info : nullptr, std::move(data));
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) { return OpenAndRead(path, std::string()); }

Result<LargeText> ReadLargeFile(const std::string& path) { return OpenAndRead(path, LargeText(LargePages())); }

Result<std::string> ReadRegularFile(const std::string& path) {
    // Opened without waiting, so a FIFO planted at the path cannot block the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return Fail(Error::FromErrno(errno, "open", path));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return Fail(Error::FromErrno(errno, "stat", path));
    // fstat on the opened descriptor judges the file actually opened, not whatever the path names
    // later.
    if (!S_ISREG(info.st_mode)) return Fail(NotARegularFile(path));
    return ReadOpened(fd, path, &info, std::string());
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

Status MakeDirs(const std::string& path, mode_t mode) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return Fail(Error::FromErrno(ENOTDIR, "mkdir", path));
    }
    const std::string parent = DirName(path);
    if (parent != path && parent != "." && parent != "/") {
        if (auto made = MakeDirs(parent, mode); !made) return made;
    }
    if (::mkdir(path.c_str(), mode) != 0) {
        const int err = errno;
        // EEXIST is accepted only if what now exists is a directory, which covers another process
        // creating it between the stat and the mkdir.
        if (err == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
        return Fail(Error::FromErrno(err, "mkdir", path));
    }
    return {};
}

Status ReplaceFile(const std::string& path, mode_t mode, const std::function<Status(int fd)>& fill) {
    // lstat makes a symbolic link at the path count as not regular, so it is refused rather than
    // followed; a missing path is fine and gets created.
    if (struct stat existing {}; ::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        return Fail(NotARegularFile(path));
    }
    // The hidden name ".<base>.tmp-" in the same directory keeps the rename on one file system,
    // and CreateTempFile sweeps stale copies left by killed writers.
    auto created = CreateTempFile(DirName(path), "." + BaseName(path) + ".tmp-");
    if (!created) {
        return Fail(created.error().code() ? Error::FromErrno(created.error().code().value(), "open", path)
                                           : created.error());
    }
    const std::string temp = std::move(created->path);
    UniqueFd fd = std::move(created->fd);
    const RemoveOnExit removeTemp(temp);  // gone by then once renamed

    const auto failed = [&](int err, std::string_view op) { return Fail(Error::FromErrno(err, op, path)); };
    if (auto filled = fill(fd.get()); !filled) return filled;
    if (::fchmod(fd.get(), mode) != 0) return failed(errno, "chmod");
    // The data reaches disk before the rename, so a crash never leaves the name pointing at
    // unflushed contents.
    if (::fsync(fd.get()) != 0) return failed(errno, "sync");
    // Closing through release() keeps the guard from closing the descriptor again, and a close
    // error is reported because it can signal lost writes.
    if (::close(fd.release()) != 0) return failed(errno, "close");
    if (::rename(temp.c_str(), path.c_str()) != 0) return failed(errno, "rename");

    // Make the rename itself durable; a failure here cannot undo the new contents.
    if (UniqueFd dir(::open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
        ::fsync(dir.get());
    }
    return {};
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
    return ReplaceFile(path, mode, [&](int fd) -> Status {
        // WriteAll returns errno rather than a Status, so its failure is converted here with
        // `path` named.
        if (int err = WriteAll(fd, data); err != 0) return Fail(Error::FromErrno(err, "write", path));
        return {};
    });
}

}  // namespace kel
