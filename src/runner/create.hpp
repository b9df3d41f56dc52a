#pragma once

#include <string>

#include "runner/outcome.hpp"
#include "runner/registry.hpp"
#include "runner/storage_client.hpp"

// New instances: from a freshly downloaded executable, or from the plugin cache.
namespace kel::runner {

// Downloads the plugin's newest executable into the plugin cache and creates a stopped
// instance of it with these settings. The name and settings are checked by the caller.
Outcome<RegistryEntry> InstallRunner(const std::string& plugin, const Settings& settings,
                                     const RegistryManager& registry, StepReport& steps);

// Creates a stopped instance from the cached executable (or another instance's) without
// downloading. The name and settings are checked by the caller.
Outcome<RegistryEntry> CreateFromCache(const std::string& plugin, const Settings& settings,
                                       const RegistryManager& registry);

// Downloads the plugin's newest executable for `os` into kel's temporary folder: refused
// downloads are DownloadRefused, a file that could not be written is FileSystem.
// The caller removes the file.
Outcome<DownloadedRunner> DownloadExecutable(const std::string& os, const std::string& plugin);

}  // namespace kel::runner
