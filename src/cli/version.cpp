/*
 * Formats the one-line version banner from the build constants compiled into the program.
 */
#include "cli/version.hpp"

#include <fmt/format.h>

#include "build_version.hpp"

namespace kel::cli {

std::string VersionLine() {
    return fmt::format("kel {} ({}, {})\n", build::kVersion, build::kCommit, build::kBuildDate);
}

}  // namespace kel::cli
