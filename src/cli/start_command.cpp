/*
 * Handles `kel start` for either a registered instance or a plugin name. RunStart parses the --set
 * overrides and then looks up the target. A found instance is started or reconfigured through
 * StartFoundInstance. An unknown target is treated as a plugin name: it is validated, and a new
 * instance is created from the cache and started. Settings are resolved, with prompts unless the
 * run is non-interactive, before any lock is taken.
 */
#include "cli/handlers.hpp"

#include <fmt/format.h>

#include "base/go_quote.hpp"
#include "cli/runner_output.hpp"
#include "runner/create.hpp"
#include "runner/lifecycle.hpp"
#include "runner/plugin_cache.hpp"
#include "runner/settings.hpp"
#include "runner/settings_prompt.hpp"

namespace kel::cli {

namespace {

using runner::FailureKind;
using runner::RegistryEntry;
using runner::RegistryManager;
using runner::Settings;

// An already active instance counts as success (status 0), with a hint to use restart for new
// settings.
ExitStatus ReportAlreadyActive(const std::string& id) {
    PrintOutputLine(fmt::format("Instance {} is already active.", GoQuote(id)));
    PrintOutputLine(fmt::format("To reconfigure: kel restart {}", id));
    return ExitStatus{0};
}

CommandResult StartExistingInstance(CommandContext& context, const RegistryManager& registry,
                                    const RegistryEntry& found, const Settings& overrides) {
    // Any --set value means reconfigure, so even an active instance has its settings resolved and
    // passed on to be saved.
    const bool reconfigure = !context.flags.startSet.empty();
    // Example: an active instance started with no --set stops here, without prompting or reaching
    // StartFoundInstance.
    if (runner::IsActive(found) && !reconfigure) return ReportAlreadyActive(found.instanceId);
    // Asked before the lock is taken, so a prompt left open never holds up other commands on
    // the instance; what the operator changed is applied to the settings read under the lock.
    const Settings before = found.config.value_or(Settings{});
    auto settings = runner::ResolveStartConfig(found.plugin, before, overrides, context.flags.startNonInteractive,
                                               context.standardInput);
    if (!settings) return ReportFailure(FailureKind::BadInput, settings.error().message());

    auto started = runner::StartFoundInstance(registry, found.instanceId, before, *settings, reconfigure);
    if (!started) return ReportFailure(started.error());
    const std::string id = GoQuote(found.instanceId);
    // StartFoundInstance decides again after its own read. AlreadyActive and SavedWhileActive both
    // end with status 0 and no new process; only Started falls through to print the PID.
    switch (started->kind) {
        case runner::StartOutcome::Kind::AlreadyActive: return ReportAlreadyActive(found.instanceId);
        case runner::StartOutcome::Kind::SavedWhileActive:
            PrintOutputLine(fmt::format("Instance {} is already active (config saved). Restart to apply.", id));
            return ExitStatus{0};
        case runner::StartOutcome::Kind::Started: break;
    }
    PrintOutputLine(fmt::format("Instance {} started (PID {}).", id, started->pid));
    return ExitStatus{0};
}

CommandResult StartNewPluginInstance(CommandContext& context, const RegistryManager& registry,
                                     const std::string& plugin, const Settings& overrides) {
    // The target is validated as a plugin name only after the registry lookup has found no
    // instance with that ID.
    if (auto valid = runner::ValidatePluginName(plugin); !valid)
        return ReportFailure(FailureKind::BadInput, valid.error().message());
    // A new instance starts from empty settings, so only the overrides and the prompted answers
    // fill them.
    auto settings =
        runner::ResolveStartConfig(plugin, {}, overrides, context.flags.startNonInteractive, context.standardInput);
    if (!settings) return ReportFailure(FailureKind::BadInput, settings.error().message());

    auto entry = runner::CreateFromCache(plugin, *settings, registry);
    if (!entry) return ReportFailure(entry.error());
    // Creation is reported before the start, so the new instance's ID appears in the output even
    // when starting fails.
    PrintOutputLine(fmt::format("Created instance {} from plugin {}.", GoQuote(entry->instanceId), GoQuote(plugin)));
    auto pid = runner::StartCreatedInstance(*entry, registry);
    if (!pid) return ReportFailure(pid.error());
    PrintOutputLine(fmt::format("Instance {} started (PID {}).", GoQuote(entry->instanceId), *pid));
    return ExitStatus{0};
}

}  // namespace

CommandResult RunStart(CommandContext& context) {
    // Overrides are parsed before any lookup, so a malformed --set fails with status 1 without
    // touching the registry.
    auto overrides = runner::ParseSetFlags(context.flags.startSet);
    if (!overrides) return ReportFailure(FailureKind::BadInput, overrides.error().message());

    const std::string& target = context.args.front();
    const RegistryManager registry = RegistryManager::NewRegistryManager();
    auto entry = runner::FindInstance(registry, target);
    if (entry) return StartExistingInstance(context, registry, *entry, *overrides);
    // Only UnknownInstance falls through to plugin creation; any other lookup failure, such as a
    // registry error, is reported here.
    if (entry.error().kind != FailureKind::UnknownInstance) return ReportFailure(entry.error());
    return StartNewPluginInstance(context, registry, target, *overrides);
}

}  // namespace kel::cli
