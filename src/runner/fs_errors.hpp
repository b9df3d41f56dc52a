#pragma once

#include <string>

#include "base/error.hpp"
#include "runner/outcome.hpp"

namespace kel::runner {

bool IsPermissionError(const Error& error);
bool IsDiskFullError(const Error& error);
bool IsDownloadError(const Error& error);

// The operator's message for a file-system failure while trying to `action` `path`:
// permission and disk-full failures get their own explanation.
std::string ClassifyFSError(const Error& error, std::string_view action, std::string_view path);
// The same as an operation's FileSystem failure.
std::unexpected<OperationError> FailOnFiles(const Error& error, std::string_view action, std::string_view path);

}  // namespace kel::runner
