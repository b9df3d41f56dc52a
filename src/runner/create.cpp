/*
 * Turns a plugin name into a stopped, registered instance, either from a fresh download or from
 * the plugin cache. InstallRunner downloads into kel's temporary folder, copies the file into the
 * plugin cache and builds the instance from that cached copy. CreateFromCache skips the download
 * and asks the cache for an executable. Both create the base directories first. Both map each
 * lower-level failure to an OperationError kind: download refusals, file-system failures tied to
 * an action and path, or bad input.
 */
#include "runner/create.hpp"

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "runner/fs_errors.hpp"
#include "runner/instances.hpp"
#include "runner/layout.hpp"
#include "runner/plugin_cache.hpp"

namespace kel::runner {

// Only HttpStatus and Network errors count as a refused download; any other error is reported as a
// failure to write into tmpDir.
Outcome<DownloadedRunner> DownloadExecutable(const std::string& os, const std::string& plugin) {
    const std::string tmpDir = GetTmpDir(GetBaseDir());
    auto downloaded = StorageClient::NewStorageClient().DownloadToTemp(os, plugin, tmpDir);
    if (downloaded) return std::move(*downloaded);
    if (IsDownloadError(downloaded.error())) return FailAs(FailureKind::DownloadRefused, downloaded.error().message());
    return FailOnFiles(downloaded.error(), "write to temp directory", tmpDir);
}

Outcome<RegistryEntry> InstallRunner(const std::string& plugin, const Settings& settings,
                                     const RegistryManager& registry, StepReport& steps) {
    const std::string base = GetBaseDir();
    if (auto made = InitDirectories(base); !made) return FailOnFiles(made.error(), "create directory", base);

    steps.Progress(fmt::format("Downloading runner {} for {}...", GoQuote(plugin), kCurrentOS));
    auto downloaded = DownloadExecutable(kCurrentOS, plugin);
    if (!downloaded) return std::unexpected(downloaded.error());
    // The guard lives until return. On success and on every later failure it is tied to the
    // temporary download, which DownloadExecutable leaves to its caller to remove.
    const RemoveOnExit removeDownload(downloaded->path);

    auto cached = CachePluginBinary(base, plugin, downloaded->path, downloaded->version);
    if (!cached) return FailOnFiles(cached.error(), "cache plugin binary", GetPluginDir(base, plugin));

    // The instance copies from the cached binary (*cached), not from the temporary download.
    auto entry = CreateInstance(base, plugin, kCurrentOS, downloaded->version, settings, *cached, registry);
    if (!entry) return FailOnFiles(entry.error(), "create instance", registry.path());
    return std::move(*entry);
}

Outcome<RegistryEntry> CreateFromCache(const std::string& plugin, const Settings& settings,
                                       const RegistryManager& registry) {
    const std::string base = GetBaseDir();
    if (auto made = InitDirectories(base); !made) return FailOnFiles(made.error(), "create directory", base);
    auto binary = EnsurePluginBinary(base, plugin, registry);
    // A cache that cannot supply an executable is reported as bad input with its message, not as a
    // file-system failure.
    if (!binary) return FailAs(FailureKind::BadInput, binary.error().message());
    auto entry = CreateInstance(base, plugin, kCurrentOS, binary->version, settings, binary->path, registry);
    if (!entry) return FailOnFiles(entry.error(), "create instance", registry.path());
    return std::move(*entry);
}

}  // namespace kel::runner
