#include "cli/stop_command.hpp"

#include <fmt/format.h>

#include "base/console.hpp"
#include "base/file_ops.hpp"
#include "base/go_quote.hpp"
#include "cli/runner_support.hpp"
#include "runner/instances.hpp"
#include "runner/layout.hpp"
#include "runner/plugin_cache.hpp"
#include "runner/settings.hpp"
#include "runner/settings_prompt.hpp"

namespace kel::cli {

using runner::RegistryManager;

CommandResult runStop(CommandContext& context) {
    const RegistryManager registry = RegistryManager::NewRegistryManager();
    auto entry = lookupInstance(registry, context.args.front());
    if (!entry) return entry.error();
    const std::string id = GoQuote(entry->instanceId);
    if (entry->state == runner::kStateStopped || entry->pid == 0) {
        printLine(fmt::format("Instance {} is not running.", id));
        return ExitStatus{0};
    }
    auto graceful = stopAndRecord(*entry, registry, fmt::format("failed to stop process {}", entry->pid));
    if (!graceful) return graceful.error();
    if (*graceful) printLine(fmt::format("Instance {} stopped.", id));
    return ExitStatus{0};
}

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

CommandResult runRemove(CommandContext& context) {
    const RegistryManager registry = RegistryManager::NewRegistryManager();
    auto entry = lookupInstance(registry, context.args.front());
    if (!entry) return entry.error();
    // The directory to delete is built from the entry; an edited registry must not turn it
    // into the plugin's whole runners directory or a path outside it.
    if (!runner::ValidatePluginName(entry->plugin) || !runner::ValidatePluginName(entry->instanceId)) {
        return failWith(kExitBadInput, fmt::format("instance {} has an unusable plugin name or ID; nothing was deleted",
                                                   GoQuote(entry->instanceId)));
    }

    if (entry->state == runner::kStateRunning && entry->pid > 0) {
        auto graceful = runner::stopInstanceRunner(*entry, runner::ProcessManager());
        if (!graceful) {
            PrintWarning("failed to stop process {}: {}", entry->pid, graceful.error().message());
        } else if (!*graceful) {
            PrintWarning("process {} did not stop gracefully, was force-killed", entry->pid);
        }
    }
    const std::string instanceDir = runner::GetInstanceDir("", entry->plugin, entry->instanceId);
    if (auto removed = RemoveAll(instanceDir); !removed) return failClassified(removed.error(), "delete", instanceDir);
    if (auto removed = registry.Remove(entry->instanceId); !removed) {
        return failClassified(removed.error(), "update registry for", entry->instanceId);
    }
    printLine(fmt::format("Runner instance {} removed successfully.", GoQuote(entry->instanceId)));
    return ExitStatus{0};
}

}  // namespace kel::cli
