/*
 * Resolves kel's base directory as HOME joined with .kel.
 */
#include "base/kel_home.hpp"

#include <cstdlib>

#include "base/paths.hpp"

namespace kel {

std::string GetBaseDir() {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME gives an empty part, which JoinPath skips, leaving ".kel".
    return JoinPath({home != nullptr ? home : "", ".kel"});
}

}  // namespace kel
