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

CommandResult RunInstall(CommandContext& context) {
    using namespace runner;
    const std::string& plugin = context.args.front();
    const ParsedFlags& flags = context.flags;

    if (auto valid = ValidatePluginName(plugin); !valid) return FailWith(kExitBadInput, valid.error().message());
    auto settings = ParseSetFlags(flags.installSet);
    if (!settings) return FailWith(kExitBadInput, settings.error().message());
    if (auto valid = ValidateConfigKeys(plugin, *settings); !valid)
        return FailWith(kExitBadInput, valid.error().message());
    if (flags.installStart) {
        auto resolved = ResolveStartConfig(plugin, *settings, {}, flags.installNonInteractive, context.standardInput);
        if (!resolved) return FailWith(kExitBadInput, resolved.error().message());
        settings = std::move(*resolved);
    }
    if (!ValidateOS(kCurrentOS)) {
        return FailWith(kExitBadInput, fmt::format("runner {} is not available for the current operating system ({})",
                                                   GoQuote(plugin), kCurrentOS));
    }

    const std::string base = GetBaseDir();
    if (auto made = InitDirectories(base); !made) return FailClassified(made.error(), "create directory", base);

    PrintOutputLine(fmt::format("Downloading runner {} for {}...", GoQuote(plugin), kCurrentOS));
    const std::string tmpDir = GetTmpDir(base);
    auto downloaded = StorageClient::NewStorageClient().DownloadToTemp(kCurrentOS, plugin, tmpDir);
    if (!downloaded) {
        if (IsDownloadError(downloaded.error())) return FailWith(kExitBadInput, downloaded.error().message());
        return FailClassified(downloaded.error(), "write to temp directory", tmpDir);
    }
    const RemoveOnExit removeDownload(downloaded->path);

    auto cached = CachePluginBinary(base, plugin, downloaded->path, downloaded->version);
    if (!cached) return FailClassified(cached.error(), "cache plugin binary", GetPluginDir(base, plugin));

    const RegistryManager registry = RegistryManager::NewRegistryManager();
    auto entry = CreateInstance(base, plugin, kCurrentOS, downloaded->version, *settings, *cached, registry);
    if (!entry) return FailClassified(entry.error(), "create instance", registry.path());

    PrintOutputLine(fmt::format("Runner {} installed successfully.", GoQuote(plugin)));
    PrintOutputLine(fmt::format("Instance ID: {}", entry->instanceId));
    if (!settings->empty()) PrintOutputLine(fmt::format("Config: {} setting(s) applied.", settings->size()));

    if (flags.installStart) {
        auto pid = StartCreatedInstanceOrFail(*entry, registry);
        if (!pid) return pid.error();
        PrintOutputLine(fmt::format("Instance {} started (PID {}).", GoQuote(entry->instanceId), *pid));
    }
    return ExitStatus{0};
}

}  // namespace kel::cli
