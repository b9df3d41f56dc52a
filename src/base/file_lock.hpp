#pragma once

#include <string>

#include "base/error.hpp"
#include "base/files.hpp"

namespace kel {

// An exclusive advisory lock on a whole file, held until the object goes away.
// The descriptor is close-on-exec so a child started while it is held cannot keep it.
class FileLock {
public:
    // Opens (creating with 0644) and locks `path`, waiting while another process holds it.
    // Failures are worded for the registry lock: "failed to open lock file: ...",
    // "failed to acquire registry lock: ...".
    static Result<FileLock> Acquire(const std::string& path);

    FileLock(FileLock&&) = default;
    FileLock& operator=(FileLock&&) = default;
    ~FileLock();

private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace kel
