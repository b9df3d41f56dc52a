#pragma once

#include <chrono>
#include <string>

#include "base/error.hpp"
#include "platform/execer.hpp"

// The MinIO image is not pulled from a registry but loaded from an archive on the file server.
namespace kel::platform {

inline constexpr std::chrono::seconds kMinioArchiveTimeout{900};

std::string MinioImage();

// Loads the pinned image from "<location>/minio.tgz" unless docker already has it. An
// empty location is the default file server's.
Status EnsureMinioImage(Execer& execer, const std::string& location);

// DEPS_URL from the install's `.env`, else the default file server's dependency location.
std::string DepsURLFromEnv(const std::string& dir);

}  // namespace kel::platform
