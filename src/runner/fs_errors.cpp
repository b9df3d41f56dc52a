/*
 * Sorts base errors into permission, disk-full and download failures and turns file-system errors
 * into operator messages. FailOnFiles wraps such a message as a FileSystem failure for the runner
 * operations.
 */
#include "runner/fs_errors.hpp"

namespace kel::runner {

bool IsPermissionError(const Error& error) {
    return error.code() == std::errc::permission_denied || error.code() == std::errc::operation_not_permitted;
}

bool IsDiskFullError(const Error& error) {
    // When the error has a code, only the code decides. Matching the message text is used only for
    // errors that carry no code.
    if (error.code()) return error.code() == std::errc::no_space_on_device;
    return error.message().find("no space left on device") != std::string::npos;
}

bool IsDownloadError(const Error& error) {
    return error.kind() == ErrorKind::HttpStatus || error.kind() == ErrorKind::Network;
}

// Permission is checked before disk-full. For example, action "create directory" and path "/b"
// with EACCES give "permission denied: cannot create directory /b (try running with elevated
// privileges)".
std::string ClassifyFSError(const Error& error, std::string_view action, std::string_view path) {
    const std::string target = std::string(action) + " " + std::string(path);
    if (IsPermissionError(error)) {
        return "permission denied: cannot " + target + " (try running with elevated privileges)";
    }
    if (IsDiskFullError(error)) return "disk full: no space left on device while trying to " + target;
    return "failed to " + target + ": " + error.message();
}

std::unexpected<OperationError> FailOnFiles(const Error& error, std::string_view action, std::string_view path) {
    return FailAs(FailureKind::FileSystem, ClassifyFSError(error, action, path));
}

}  // namespace kel::runner
