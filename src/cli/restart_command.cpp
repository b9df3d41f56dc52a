#include "cli/handlers.hpp"

#include <fmt/format.h>

#include "base/console.hpp"
#include "base/go_quote.hpp"
#include "cli/runner_support.hpp"
#include "runner/settings.hpp"
#include "runner/settings_prompt.hpp"

namespace kel::cli {

using runner::RegistryManager;

CommandResult RunRestart(CommandContext& context) {
    auto overrides = runner::ParseSetFlags(context.flags.restartSet);
    if (!overrides) return FailWith(kExitBadInput, overrides.error().message());
    const RegistryManager registry = RegistryManager::NewRegistryManager();
    auto entry = LookupInstance(registry, context.args.front());
    if (!entry) return entry.error();
    const std::string id = GoQuote(entry->instanceId);

    auto settings = runner::ResolveStartConfig(entry->plugin, entry->config.value_or(runner::Settings{}), *overrides,
                                               context.flags.restartNonInteractive, context.standardInput);
    if (!settings) return FailWith(kExitBadInput, settings.error().message());
    // The new settings are stored before the old runner is stopped, so they survive any later failure.
    entry->config = *settings;
    entry->updatedAt = WallTimeNow();
    const std::string configPath = InstanceConfigPath(*entry);
    if (auto written = runner::WriteConfigFile(configPath, *settings); !written) {
        return FailClassified(written.error(), "write file", configPath);
    }
    if (auto updated = registry.Update(*entry); !updated) {
        return FailWith(kExitFailure, "failed to update registry: " + updated.error().message());
    }

    if (entry->state == runner::kStateRunning && entry->pid != 0) {
        auto graceful = StopAndRecord(*entry, registry, "failed to stop instance " + id);
        if (!graceful) return graceful.error();
    } else {
        PrintOutputLine(fmt::format("Instance {} was not previously running.", id));
    }
    auto pid = StartInstanceOrFail(*entry, registry);
    if (!pid) return pid.error();
    PrintOutputLine(fmt::format("Instance {} restarted (PID {}).", id, *pid));
    return ExitStatus{0};
}

}  // namespace kel::cli
