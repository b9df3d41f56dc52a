#include "cli/handlers.hpp"

#include <fmt/format.h>

#include "base/console.hpp"
#include "base/file_ops.hpp"
#include "base/go_quote.hpp"
#include "cli/runner_support.hpp"
#include "runner/instances.hpp"
#include "runner/layout.hpp"
#include "runner/plugin_cache.hpp"

namespace kel::cli {

using runner::RegistryManager;

CommandResult RunRemove(CommandContext& context) {
    const RegistryManager registry = RegistryManager::NewRegistryManager();
    auto locked = LockAndLookupInstance(registry, context.args.front());
    if (!locked) return locked.error();
    const runner::RegistryEntry& entry = locked->entry;
    // The directory to delete is built from the entry; an edited registry must not turn it
    // into the plugin's whole runners directory or a path outside it.
    if (!runner::ValidatePluginName(entry.plugin) || !runner::ValidatePluginName(entry.instanceId)) {
        return FailWith(kExitBadInput, fmt::format("instance {} has an unusable plugin name or ID; nothing was deleted",
                                                   GoQuote(entry.instanceId)));
    }

    if (entry.state == runner::kStateRunning && entry.pid > 0) {
        auto graceful = runner::StopInstanceRunner(entry, runner::ProcessManager());
        if (!graceful) {
            PrintWarning("failed to stop process {}: {}", entry.pid, graceful.error().message());
        } else if (!*graceful) {
            PrintWarning("process {} did not stop gracefully, was force-killed", entry.pid);
        }
    }
    const std::string instanceDir = runner::GetInstanceDir("", entry.plugin, entry.instanceId);
    if (auto removed = RemoveAll(instanceDir); !removed) return FailClassified(removed.error(), "delete", instanceDir);
    if (auto removed = registry.Remove(entry.instanceId); !removed) {
        return FailClassified(removed.error(), "update registry for", entry.instanceId);
    }
    locked->lock.RemoveFile();
    PrintOutputLine(fmt::format("Runner instance {} removed successfully.", GoQuote(entry.instanceId)));
    return ExitStatus{0};
}

}  // namespace kel::cli
