#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/options.hpp"

// The stack's files on the file server, fetched into the install directory.
namespace kel::platform {

inline constexpr std::chrono::seconds kStackFileTimeout{120};

// Relative paths, in download order.
const std::vector<std::string>& StackFiles();

// Each file from baseURL into dir (a step line per file), then ChmodMounted. The first
// failure stops; files already fetched stay replaced.
Status DownloadFiles(const std::vector<std::string>& files, const Options& options);

// One file; an empty body is refused and never written.
Status DownloadFile(const std::string& url, const std::string& destination);

// The folders mounted into containers: directories 0755, files 0644, whatever the umask.
// Links are never followed; a mounted folder that is a link is skipped with a warning, and
// so are files with more than one hard link (one warning per folder).
Status ChmodMounted(const std::string& dir);

}  // namespace kel::platform
