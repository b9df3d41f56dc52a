/*
 * Copies, moves and removes files. CopyFile tries in-kernel sendfile first and falls back to a
 * read/write loop. MoveFile falls back to copy-then-unlink when rename fails. RemoveAll reports
 * filesystem errors in the same "<op> <path>: <reason>" style used elsewhere.
 */
#include "base/file_ops.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/files.hpp"

namespace kel {

Status CopyFile(const std::string& source, const std::string& destination) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return Fail(Error::FromErrno(errno, "open", source).Wrap("failed to open source " + source));
    UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
    if (!out) {
        return Fail(Error::FromErrno(errno, "open", destination).Wrap("failed to create destination " + destination));
    }
    const auto copyFailed = [&](int err) {
        return Fail(Error::FromErrno(err, "copy", source).Wrap("failed to copy " + source + " to " + destination));
    };
    // The kernel copies without passing the bytes through this process where it can.
    for (;;) {
        // A null offset makes sendfile advance the input's own file position, so a fallback read
        // continues from there. Each call is capped at 1 GiB, and the loop repeats until a call
        // returns 0 at end of file.
        const ssize_t sent = ::sendfile(out.get(), in.get(), nullptr, 1 << 30);
        if (sent > 0) continue;
        if (sent == 0) return {};
        if (errno == EINTR) continue;
        // These errors mean sendfile cannot handle this pair of descriptors; the plain loop below
        // copies instead.
        if (errno == EINVAL || errno == ENOSYS) break;
        return copyFailed(errno);
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got == 0) return {};
        if (got < 0) {
            if (errno == EINTR) continue;
            return copyFailed(errno);
        }
        if (int err = WriteAll(out.get(), std::string_view(buffer, static_cast<std::size_t>(got))); err != 0) {
            return copyFailed(err);
        }
    }
}

Status MoveFile(const std::string& source, const std::string& destination) {
    // Any rename failure, not only a cross-device one, takes the copy path; the source is unlinked
    // only after a complete copy.
    if (::rename(source.c_str(), destination.c_str()) == 0) return {};
    if (auto copied = CopyFile(source, destination); !copied) return copied;
    if (::unlink(source.c_str()) != 0) {
        return Fail(Error::FromErrno(errno, "remove", source).Wrap("failed to remove source " + source));
    }
    return {};
}

Status RemoveAll(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error)
        return Fail(Error("unlinkat " + path + ": " + ErrnoText(error.value()),
                          std::error_code(error.value(), std::generic_category())));
    return {};
}

}  // namespace kel
