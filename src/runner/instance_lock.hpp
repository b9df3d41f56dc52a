#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/file_lock.hpp"

namespace kel::runner {

// `locks/<id>.lock` under the base directory. Bytes of the ID that could change where the
// file lies (a "/", a leading dot, anything outside letters, digits, "-", "_" and ".")
// are written as "%XX", so an edited registry cannot place a lock file elsewhere.
std::string GetInstanceLockPath(std::string_view base, std::string_view id);

// The lock of one instance. Every command that changes an instance (start, stop, restart,
// remove, update, config set) holds it from reading the entry afresh to recording the
// outcome, so two such commands on one instance never interleave. The registry lock is
// taken only for each short read-modify-write inside: commands on other instances and
// `kel status` never wait for a runner's 30-second stop.
Result<FileLock> LockInstance(std::string_view base, std::string_view id);

}  // namespace kel::runner
