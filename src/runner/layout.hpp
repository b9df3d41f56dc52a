#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/kel_home.hpp"

// Where the runner commands keep their files under kel's base directory (GetBaseDir).
// Every helper takes the base directory first; an empty base means the default.
namespace kel::runner {

std::string GetRunnersDir(std::string_view base);
std::string GetTmpDir(std::string_view base);
// One lock file per instance (see instance_lock.hpp).
std::string GetLocksDir(std::string_view base);
std::string GetInstanceDir(std::string_view base, std::string_view plugin, std::string_view id);
std::string GetLogDir(std::string_view base, std::string_view plugin, std::string_view id);
// The runner's log in its log directory.
std::string GetRunnerLogPath(std::string_view base, std::string_view plugin, std::string_view id);
std::string GetPluginsDir(std::string_view base);
std::string GetPluginDir(std::string_view base, std::string_view plugin);
std::string GetPluginBinaryPath(std::string_view base, std::string_view plugin);
std::string GetPluginVersionPath(std::string_view base, std::string_view plugin);

// Creates the base, `runners`, `plugins` and `tmp` (0755), stopping at the first failure.
Status InitDirectories(std::string_view base);

// The plugin name, a hyphen and 8 lower-case hexadecimal digits from the secure random source.
Result<std::string> GenerateInstanceID(std::string_view plugin);

}  // namespace kel::runner
