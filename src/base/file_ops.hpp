#pragma once

#include <string>

#include "base/error.hpp"

namespace kel {

// Copies the bytes of `source` to `destination` (created 0755, or truncated).
Status CopyFile(const std::string& source, const std::string& destination);

// Renames, or copies and deletes the source where a rename cannot work (another file system).
Status MoveFile(const std::string& source, const std::string& destination);

// Removes a path with everything below it; a missing path is fine.
Status RemoveAll(const std::string& path);

}  // namespace kel
