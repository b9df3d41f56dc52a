#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/files.hpp"

namespace kel {

// An exclusive advisory lock on a whole file, held until the object goes away.
// The descriptor is close-on-exec so a child started while it is held cannot keep it.
class FileLock {
public:
    // Opens (creating with 0644) and locks `path`, waiting while another process holds it.
    // A lock file deleted or replaced while this one waited is opened again, so a holder
    // that deletes its lock file never lets two waiters in at once. Failures name `what`:
    // "failed to open lock file: ...", "failed to acquire <what>: ...".
    static Result<FileLock> Acquire(const std::string& path, std::string_view what = "registry lock");

    FileLock(FileLock&&) = default;
    FileLock& operator=(FileLock&&) = default;
    ~FileLock();

    // Deletes the lock file while it is still held: waiters then open a fresh one.
    void RemoveFile() const;

private:
    FileLock(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    UniqueFd fd_;
    std::string path_;
};

}  // namespace kel
