#include "cli/handlers.hpp"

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

bool IsActive(const RegistryEntry& entry) { return entry.state == runner::kStateRunning && entry.pid != 0; }

ExitStatus ReportAlreadyActive(const RegistryEntry& entry) {
    PrintOutputLine(fmt::format("Instance {} is already active.", GoQuote(entry.instanceId)));
    PrintOutputLine(fmt::format("To reconfigure: kel restart {}", entry.instanceId));
    return ExitStatus{0};
}

CommandResult StartExistingInstance(CommandContext& context, const RegistryManager& registry,
                                    const RegistryEntry& found, const Settings& overrides) {
    const bool reconfigure = !context.flags.startSet.empty();
    if (IsActive(found) && !reconfigure) return ReportAlreadyActive(found);
    // Asked before the lock is taken, so a prompt left open never holds up other commands on
    // the instance; what the operator changed is applied to the settings read under the lock.
    const Settings before = found.config.value_or(Settings{});
    auto settings = runner::ResolveStartConfig(found.plugin, before, overrides, context.flags.startNonInteractive,
                                               context.standardInput);
    if (!settings) return FailWith(kExitBadInput, settings.error().message());

    // Decided and recorded under the instance's lock: of two starts racing, one starts the
    // runner and the other finds it running.
    auto locked = LockFoundInstance(registry, found.instanceId);
    if (!locked) return locked.error();
    RegistryEntry& entry = locked->entry;
    const bool active = IsActive(entry);
    if (active && !reconfigure) return ReportAlreadyActive(entry);
    auto saved = SaveInstanceSettings(entry, runner::ApplySettingChanges(entry.config, before, *settings), registry);
    if (!saved) return saved.error();
    const std::string id = GoQuote(entry.instanceId);
    if (active) {
        PrintOutputLine(fmt::format("Instance {} is already active (config saved). Restart to apply.", id));
        return ExitStatus{0};
    }
    auto pid = StartInstanceOrFail(entry, registry);
    if (!pid) return pid.error();
    PrintOutputLine(fmt::format("Instance {} started (PID {}).", id, *pid));
    return ExitStatus{0};
}

CommandResult StartNewPluginInstance(CommandContext& context, const RegistryManager& registry,
                                     const std::string& plugin, const Settings& overrides) {
    if (auto valid = runner::ValidatePluginName(plugin); !valid)
        return FailWith(kExitBadInput, valid.error().message());
    auto settings =
        runner::ResolveStartConfig(plugin, {}, overrides, context.flags.startNonInteractive, context.standardInput);
    if (!settings) return FailWith(kExitBadInput, settings.error().message());

    const std::string base = GetBaseDir();
    if (auto made = runner::InitDirectories(base); !made) return FailClassified(made.error(), "create directory", base);
    auto binary = runner::EnsurePluginBinary(base, plugin, registry);
    if (!binary) return FailWith(kExitBadInput, binary.error().message());

    auto entry =
        runner::CreateInstance(base, plugin, runner::kCurrentOS, binary->version, *settings, binary->path, registry);
    if (!entry) return FailClassified(entry.error(), "create instance", registry.path());
    PrintOutputLine(fmt::format("Created instance {} from plugin {}.", GoQuote(entry->instanceId), GoQuote(plugin)));

    auto pid = StartCreatedInstanceOrFail(*entry, registry);
    if (!pid) return pid.error();
    PrintOutputLine(fmt::format("Instance {} started (PID {}).", GoQuote(entry->instanceId), *pid));
    return ExitStatus{0};
}

}  // namespace

CommandResult RunStart(CommandContext& context) {
    auto overrides = runner::ParseSetFlags(context.flags.startSet);
    if (!overrides) return FailWith(kExitBadInput, overrides.error().message());

    const std::string& target = context.args.front();
    const RegistryManager registry = RegistryManager::NewRegistryManager();
    auto entry = registry.Get(target);
    if (entry) return StartExistingInstance(context, registry, *entry, *overrides);
    if (entry.error().kind() != ErrorKind::NotFound) {
        return FailWith(kExitFailure, "failed to read registry: " + entry.error().message());
    }
    return StartNewPluginInstance(context, registry, target, *overrides);
}

}  // namespace kel::cli
