/*
 * Maps an instance ID to a lock file name under the locks folder and takes a file lock on it,
 * creating the folder on demand.
 */
#include "runner/instance_lock.hpp"

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "runner/layout.hpp"

namespace kel::runner {

namespace {

bool PlainNameByte(char c, bool first) {
    // A dot is kept except as the first byte, so an ID of "." or ".." cannot name the folder
    // itself or its parent.
    if (c == '.') return !first;
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string LockFileName(std::string_view id) {
    std::string name;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (PlainNameByte(id[i], i == 0)) {
            name += id[i];
        } else {
            // For example, "a/b" becomes "a%2Fb" and ".x" becomes "%2Ex". A literal "%" becomes
            // "%25", so an escaped name cannot collide with an unescaped one.
            name += fmt::format("%{:02X}", static_cast<unsigned char>(id[i]));
        }
    }
    return name + ".lock";
}

}  // namespace

std::string GetInstanceLockPath(std::string_view base, std::string_view id) {
    return JoinPath({GetLocksDir(base), LockFileName(id)});
}

Result<FileLock> LockInstance(std::string_view base, std::string_view id) {
    const std::string dir = GetLocksDir(base);
    // InitDirectories does not create the locks folder, so it is made here before every acquire.
    if (auto made = MakeDirs(dir, 0755); !made) return Fail(made.error().Wrap("failed to create lock directory"));
    return FileLock::Acquire(GetInstanceLockPath(base, id), "instance lock");
}

}  // namespace kel::runner
