/*
 * Acquires an exclusive flock on a lock file and releases it on destruction. After each wait it
 * checks that the locked descriptor is still the file the path names, and reopens when it is not.
 */
#include "base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kel {

namespace {

// Whether the path still names the file the descriptor holds.
bool StillNamed(int fd, const std::string& path) {
    struct stat held {};
    struct stat named {};
    // A path that no longer exists, or that names another inode, means the file waited on was
    // deleted or replaced, so the caller loops and reopens.
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

Result<FileLock> FileLock::Acquire(const std::string& path, std::string_view what) {
    for (;;) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (!fd) return Fail(Error::FromErrno(errno, "open", path).Wrap("failed to open lock file"));
        // Interrupted waits are retried; any other flock failure ends the attempt.
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                return Fail(Error::FromErrno(errno, "flock", path).Wrap("failed to acquire " + std::string(what)));
            }
        }
        if (StillNamed(fd.get(), path)) return FileLock(std::move(fd), path);
    }
}

void FileLock::RemoveFile() const { ::unlink(path_.c_str()); }

FileLock::~FileLock() {
    if (fd_) ::flock(fd_.get(), LOCK_UN);  // closing releases it too; a failure here changes nothing
}

}  // namespace kel
