#include "cli/start_command.hpp"

#include <fmt/format.h>

#include "base/go_quote.hpp"
#include "cli/runner_support.hpp"
#include "runner/instances.hpp"
#include "runner/layout.hpp"
#include "runner/plugin_cache.hpp"
#include "runner/settings.hpp"
#include "runner/settings_prompt.hpp"
#include "runner/storage_client.hpp"

namespace kel::cli {

namespace {

using runner::RegistryEntry;
using runner::RegistryManager;
using runner::Settings;

CommandResult startExistingInstance(CommandContext& context, const RegistryManager& registry, RegistryEntry entry,
                                    const Settings& overrides) {
    const bool active = entry.state == runner::kStateRunning && entry.pid != 0;
    const std::string id = GoQuote(entry.instanceId);
    if (active && context.flags.startSet.empty()) {
        printLine(fmt::format("Instance {} is already active.", id));
        printLine(fmt::format("To reconfigure: kel restart {}", entry.instanceId));
        return ExitStatus{0};
    }
    auto settings = runner::resolveStartConfig(entry.plugin, entry.config.value_or(Settings{}), overrides,
                                               context.flags.startNonInteractive, context.commandInput);
    if (!settings) return failWith(kExitBadInput, settings.error().message());

    entry.config = *settings;
    entry.updatedAt = WallTimeNow();
    const std::string configPath = instanceConfigPath(entry);
    if (auto written = runner::writeConfigFile(configPath, *settings); !written) {
        return failClassified(written.error(), "write file", configPath);
    }
    if (auto updated = registry.Update(entry); !updated) {
        return failWith(kExitFailure, "failed to update registry: " + updated.error().message());
    }
    if (active) {
        printLine(fmt::format("Instance {} is already active (config saved). Restart to apply.", id));
        return ExitStatus{0};
    }
    auto pid = startInstanceOrFail(entry, registry);
    if (!pid) return pid.error();
    printLine(fmt::format("Instance {} started (PID {}).", id, *pid));
    return ExitStatus{0};
}

CommandResult startNewPluginInstance(CommandContext& context, const RegistryManager& registry,
                                     const std::string& plugin, const Settings& overrides) {
    if (auto valid = runner::ValidatePluginName(plugin); !valid) return failWith(kExitBadInput, valid.error().message());
    auto settings =
        runner::resolveStartConfig(plugin, {}, overrides, context.flags.startNonInteractive, context.commandInput);
    if (!settings) return failWith(kExitBadInput, settings.error().message());

    const std::string base = runner::GetBaseDir();
    if (auto made = runner::InitDirectories(base); !made) return failClassified(made.error(), "create directory", base);
    auto binary = runner::ensurePluginBinary(base, plugin, registry);
    if (!binary) return failWith(kExitBadInput, binary.error().message());

    auto entry = runner::createInstance(base, plugin, runner::kCurrentOS, binary->version, *settings, binary->path,
                                        registry);
    if (!entry) return failClassified(entry.error(), "create instance", registry.path());
    printLine(fmt::format("Created instance {} from plugin {}.", GoQuote(entry->instanceId), GoQuote(plugin)));

    auto pid = startInstanceOrFail(*entry, registry);
    if (!pid) return pid.error();
    printLine(fmt::format("Instance {} started (PID {}).", GoQuote(entry->instanceId), *pid));
    return ExitStatus{0};
}

}  // namespace

CommandResult runStart(CommandContext& context) {
    auto overrides = runner::parseSetFlags(context.flags.startSet);
    if (!overrides) return failWith(kExitBadInput, overrides.error().message());

    const std::string& target = context.args.front();
    const RegistryManager registry = RegistryManager::NewRegistryManager();
    auto entry = registry.Get(target);
    if (entry) return startExistingInstance(context, registry, *entry, *overrides);
    if (entry.error().kind() != ErrorKind::NotFound) {
        return failWith(kExitFailure, "failed to read registry: " + entry.error().message());
    }
    return startNewPluginInstance(context, registry, target, *overrides);
}

}  // namespace kel::cli
