#pragma once

#include <string>

#include "base/error.hpp"

namespace kel::runner {

inline constexpr int kExitFileSystem = 2;

struct ClassifiedError {
    std::string message;
    int exitStatus = kExitFileSystem;
};

bool IsPermissionError(const Error& error);
bool IsDiskFullError(const Error& error);
bool IsDownloadError(const Error& error);

// The operator's message for a file-system failure while trying to `action` `path`:
// permission and disk-full failures get their own explanation; the status is 2.
ClassifiedError ClassifyFSError(const Error& error, std::string_view action, std::string_view path);

}  // namespace kel::runner
