#include "cli/handlers.hpp"

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "cli/runner_support.hpp"
#include "runner/instances.hpp"
#include "runner/layout.hpp"
#include "runner/plugin_cache.hpp"
#include "runner/settings.hpp"
#include "runner/settings_prompt.hpp"
#include "runner/storage_client.hpp"

namespace kel::cli {

CommandResult runInstall(CommandContext& context) {
    using namespace runner;
    const std::string& plugin = context.args.front();
    const ParsedFlags& flags = context.flags;

    if (auto valid = ValidatePluginName(plugin); !valid) return failWith(kExitBadInput, valid.error().message());
    auto settings = parseSetFlags(flags.installSet);
    if (!settings) return failWith(kExitBadInput, settings.error().message());
    if (auto valid = validateConfigKeys(plugin, *settings); !valid)
        return failWith(kExitBadInput, valid.error().message());
    if (flags.installStart) {
        auto resolved = resolveStartConfig(plugin, *settings, {}, flags.installNonInteractive, context.standardInput);
        if (!resolved) return failWith(kExitBadInput, resolved.error().message());
        settings = std::move(*resolved);
    }
    if (!ValidateOS(kCurrentOS)) {
        return failWith(kExitBadInput, fmt::format("runner {} is not available for the current operating system ({})",
                                                   GoQuote(plugin), kCurrentOS));
    }

    const std::string base = GetBaseDir();
    if (auto made = InitDirectories(base); !made) return failClassified(made.error(), "create directory", base);

    printLine(fmt::format("Downloading runner {} for {}...", GoQuote(plugin), kCurrentOS));
    const std::string tmpDir = GetTmpDir(base);
    auto downloaded = StorageClient::NewStorageClient().DownloadToTemp(kCurrentOS, plugin, tmpDir);
    if (!downloaded) {
        if (isDownloadError(downloaded.error())) return failWith(kExitBadInput, downloaded.error().message());
        return failClassified(downloaded.error(), "write to temp directory", tmpDir);
    }
    const RemoveOnExit removeDownload(downloaded->path);

    auto cached = cachePluginBinary(base, plugin, downloaded->path, downloaded->version);
    if (!cached) return failClassified(cached.error(), "cache plugin binary", GetPluginDir(base, plugin));

    const RegistryManager registry = RegistryManager::NewRegistryManager();
    auto entry = createInstance(base, plugin, kCurrentOS, downloaded->version, *settings, *cached, registry);
    if (!entry) return failClassified(entry.error(), "create instance", registry.path());

    printLine(fmt::format("Runner {} installed successfully.", GoQuote(plugin)));
    printLine(fmt::format("Instance ID: {}", entry->instanceId));
    if (!settings->empty()) printLine(fmt::format("Config: {} setting(s) applied.", settings->size()));

    if (flags.installStart) {
        auto pid = startInstanceOrFail(*entry, registry);
        if (!pid) return pid.error();
        printLine(fmt::format("Instance {} started (PID {}).", GoQuote(entry->instanceId), *pid));
    }
    return ExitStatus{0};
}

}  // namespace kel::cli
