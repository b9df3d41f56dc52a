#pragma once

#include <string>

namespace kel {

// The file server that supplies runner executables, stack files and dependency archives:
// KEL_FILE_SERVER_URL when set and non-empty (tests, mirrors), else the build's default.
std::string FileServerURL();

}  // namespace kel
