#include "cli/handlers.hpp"

#include <fmt/format.h>

#include "base/console.hpp"
#include "base/go_quote.hpp"
#include "cli/runner_support.hpp"
#include "runner/settings.hpp"
#include "runner/settings_prompt.hpp"

namespace kel::cli {

using runner::RegistryManager;

CommandResult runRestart(CommandContext& context) {
    auto overrides = runner::parseSetFlags(context.flags.restartSet);
    if (!overrides) return failWith(kExitBadInput, overrides.error().message());
    const RegistryManager registry = RegistryManager::NewRegistryManager();
    auto entry = lookupInstance(registry, context.args.front());
    if (!entry) return entry.error();
    const std::string id = GoQuote(entry->instanceId);

    auto settings = runner::resolveStartConfig(entry->plugin, entry->config.value_or(runner::Settings{}), *overrides,
                                               context.flags.restartNonInteractive, context.standardInput);
    if (!settings) return failWith(kExitBadInput, settings.error().message());
    // The new settings are stored before the old runner is stopped, so they survive any later failure.
    entry->config = *settings;
    entry->updatedAt = WallTimeNow();
    const std::string configPath = instanceConfigPath(*entry);
    if (auto written = runner::writeConfigFile(configPath, *settings); !written) {
        return failClassified(written.error(), "write file", configPath);
    }
    if (auto updated = registry.Update(*entry); !updated) {
        return failWith(kExitFailure, "failed to update registry: " + updated.error().message());
    }

    if (entry->state == runner::kStateRunning && entry->pid != 0) {
        auto graceful = stopAndRecord(*entry, registry, "failed to stop instance " + id);
        if (!graceful) return graceful.error();
    } else {
        printLine(fmt::format("Instance {} was not previously running.", id));
    }
    auto pid = startInstanceOrFail(*entry, registry);
    if (!pid) return pid.error();
    printLine(fmt::format("Instance {} restarted (PID {}).", id, *pid));
    return ExitStatus{0};
}

}  // namespace kel::cli
