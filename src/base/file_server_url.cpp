/*
 * Picks the file server base URL, letting a non-empty environment variable override the compiled
 * default.
 */
#include "base/file_server_url.hpp"

#include <cstdlib>

#include "build_config.hpp"

namespace kel {

std::string FileServerURL() {
    const char* given = std::getenv("KEL_FILE_SERVER_URL");
    return given != nullptr && *given != '\0' ? given : build::kFileServerUrl;
}

}  // namespace kel
