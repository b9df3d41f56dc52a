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
    auto found = LookupInstance(registry, context.args.front());
    if (!found) return found.error();

    // Asked before the lock is taken, so a prompt left open never holds up other commands on
    // the instance; what the operator changed is applied to the settings read under the lock.
    const runner::Settings before = found->config.value_or(runner::Settings{});
    auto settings = runner::ResolveStartConfig(found->plugin, before, *overrides, context.flags.restartNonInteractive,
                                               context.standardInput);
    if (!settings) return FailWith(kExitBadInput, settings.error().message());

    auto locked = LockFoundInstance(registry, found->instanceId);
    if (!locked) return locked.error();
    runner::RegistryEntry& entry = locked->entry;
    const std::string id = GoQuote(entry.instanceId);

    // The new settings are stored before the old runner is stopped, so they survive any later failure.
    auto saved = SaveInstanceSettings(entry, runner::ApplySettingChanges(entry.config, before, *settings), registry);
    if (!saved) return saved.error();

    if (entry.state == runner::kStateRunning && entry.pid != 0) {
        auto graceful = StopAndRecord(entry, registry, "failed to stop instance " + id);
        if (!graceful) return graceful.error();
    } else {
        PrintOutputLine(fmt::format("Instance {} was not previously running.", id));
    }
    auto pid = StartInstanceOrFail(entry, registry);
    if (!pid) return pid.error();
    PrintOutputLine(fmt::format("Instance {} restarted (PID {}).", id, *pid));
    return ExitStatus{0};
}

}  // namespace kel::cli
