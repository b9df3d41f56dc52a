#pragma once

#include <string>

namespace kel::cli {

// "kel <version> (<commit>, <build date>)" and a line feed.
std::string VersionLine();

}  // namespace kel::cli
