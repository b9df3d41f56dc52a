#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

// Where kel keeps its files. Every helper takes the base directory first; an empty
// base means the default, `.kel` in the user's home directory.
namespace kel::runner {

// `$HOME/.kel`, or `.kel` in the current directory when HOME is unset or empty.
std::string GetBaseDir();

std::string GetRunnersDir(std::string_view base);
std::string GetTmpDir(std::string_view base);
std::string GetInstanceDir(std::string_view base, std::string_view plugin, std::string_view id);
std::string GetLogDir(std::string_view base, std::string_view plugin, std::string_view id);
std::string GetPluginsDir(std::string_view base);
std::string GetPluginDir(std::string_view base, std::string_view plugin);
std::string GetPluginBinaryPath(std::string_view base, std::string_view plugin);
std::string GetPluginVersionPath(std::string_view base, std::string_view plugin);

// Creates the base, `runners`, `plugins` and `tmp` (0755), stopping at the first failure.
Status InitDirectories(std::string_view base);

// The plugin name, a hyphen and 8 lower-case hexadecimal digits from the secure random source.
Result<std::string> GenerateInstanceID(std::string_view plugin);

}  // namespace kel::runner
