#pragma once

#include <string>

#include "base/error.hpp"
#include "runner/registry.hpp"

namespace kel::runner {

// A plugin name is one URL segment and one directory name: empty, ".", ".." and
// names with "/" are refused before any request or file access.
Status ValidatePluginName(std::string_view plugin);

struct PluginBinary {
    std::string path;
    std::string version;
};

// Moves a downloaded executable into the plugin cache (plugins/<plugin>/binary, 0755)
// and writes its version file (0644). Returns the cached executable's path.
Result<std::string> CachePluginBinary(const std::string& base, std::string_view plugin, const std::string& downloaded,
                                      std::string_view version);

// An executable for the plugin without downloading: the cached one, else the first
// registered instance of the plugin whose executable still exists.
Result<PluginBinary> EnsurePluginBinary(const std::string& base, std::string_view plugin,
                                        const RegistryManager& registry);

}  // namespace kel::runner
