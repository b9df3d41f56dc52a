#include "base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace kel {

Result<FileLock> FileLock::Acquire(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return Fail(Error::FromErrno(errno, "open", path).Wrap("failed to open lock file"));
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return Fail(Error::FromErrno(errno, "flock", path).Wrap("failed to acquire registry lock"));
    }
    return FileLock(std::move(fd));
}

FileLock::~FileLock() {
    if (fd_) ::flock(fd_.get(), LOCK_UN);  // closing releases it too; a failure here changes nothing
}

}  // namespace kel
