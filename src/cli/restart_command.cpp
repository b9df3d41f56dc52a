#include "cli/handlers.hpp"

#include <fmt/format.h>

#include "base/go_quote.hpp"
#include "cli/runner_output.hpp"
#include "runner/lifecycle.hpp"
#include "runner/settings.hpp"
#include "runner/settings_prompt.hpp"

namespace kel::cli {

CommandResult RunRestart(CommandContext& context) {
    using runner::FailureKind;
    auto overrides = runner::ParseSetFlags(context.flags.restartSet);
    if (!overrides) return ReportFailure(FailureKind::BadInput, overrides.error().message());
    const runner::RegistryManager registry = runner::RegistryManager::NewRegistryManager();
    auto found = runner::FindInstance(registry, context.args.front());
    if (!found) return ReportFailure(found.error());

    // Asked before the lock is taken, so a prompt left open never holds up other commands on
    // the instance; what the operator changed is applied to the settings read under the lock.
    const runner::Settings before = found->config.value_or(runner::Settings{});
    auto settings = runner::ResolveStartConfig(found->plugin, before, *overrides, context.flags.restartNonInteractive,
                                               context.standardInput);
    if (!settings) return ReportFailure(FailureKind::BadInput, settings.error().message());

    ConsoleSteps steps;
    auto pid = runner::RestartInstance(registry, found->instanceId, before, *settings, steps);
    if (!pid) return ReportFailure(pid.error());
    PrintOutputLine(fmt::format("Instance {} restarted (PID {}).", GoQuote(found->instanceId), *pid));
    return ExitStatus{0};
}

}  // namespace kel::cli
