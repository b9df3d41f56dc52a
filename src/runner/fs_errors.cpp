#include "runner/fs_errors.hpp"

namespace kel::runner {

bool isPermissionError(const Error& error) {
    return error.code() == std::errc::permission_denied || error.code() == std::errc::operation_not_permitted;
}

bool isDiskFullError(const Error& error) {
    if (error.code()) return error.code() == std::errc::no_space_on_device;
    return error.message().find("no space left on device") != std::string::npos;
}

bool isDownloadError(const Error& error) {
    return error.kind() == ErrorKind::HttpStatus || error.kind() == ErrorKind::Network;
}

ClassifiedError classifyFSError(const Error& error, std::string_view action, std::string_view path) {
    const std::string target = std::string(action) + " " + std::string(path);
    if (isPermissionError(error)) {
        return {"permission denied: cannot " + target + " (try running with elevated privileges)"};
    }
    if (isDiskFullError(error)) return {"disk full: no space left on device while trying to " + target};
    return {"failed to " + target + ": " + error.message()};
}

}  // namespace kel::runner
