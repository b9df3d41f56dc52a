/*
 * Installs a runner plugin as a new instance and, with --start, starts it right away. All input is
 * checked before anything is installed: the plugin name, the --set pairs, their keys against the
 * plugin, the start configuration and the operating system, each failing as BadInput. Only after
 * these checks does InstallRunner fetch and register the instance, reporting progress through
 * ConsoleSteps.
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
#include "runner/storage_client.hpp"

namespace kel::cli {

CommandResult RunInstall(CommandContext& context) {
    using namespace runner;
    const std::string& plugin = context.args.front();
    const ParsedFlags& flags = context.flags;

    if (auto valid = ValidatePluginName(plugin); !valid)
        return ReportFailure(FailureKind::BadInput, valid.error().message());
    auto settings = ParseSetFlags(flags.installSet);
    if (!settings) return ReportFailure(FailureKind::BadInput, settings.error().message());
    if (auto valid = ValidateConfigKeys(plugin, *settings); !valid)
        return ReportFailure(FailureKind::BadInput, valid.error().message());
    if (flags.installStart) {
        // With --start, the settings are completed for starting before the install. This may
        // prompt on standard input unless non-interactive is set, so any prompt comes before the
        // download rather than after it.
        auto resolved = ResolveStartConfig(plugin, *settings, {}, flags.installNonInteractive, context.standardInput);
        if (!resolved) return ReportFailure(FailureKind::BadInput, resolved.error().message());
        settings = std::move(*resolved);
    }
    if (!ValidateOS(kCurrentOS)) {
        return ReportFailure(FailureKind::BadInput,
                             fmt::format("runner {} is not available for the current operating system ({})",
                                         GoQuote(plugin), kCurrentOS));
    }

    const RegistryManager registry = RegistryManager::NewRegistryManager();
    ConsoleSteps steps;
    auto entry = InstallRunner(plugin, *settings, registry, steps);
    if (!entry) return ReportFailure(entry.error());
    PrintOutputLine(fmt::format("Runner {} installed successfully.", GoQuote(plugin)));
    PrintOutputLine(fmt::format("Instance ID: {}", entry->instanceId));
    // The count covers the resolved settings, so with --start it can include values the start
    // configuration filled in.
    if (!settings->empty()) PrintOutputLine(fmt::format("Config: {} setting(s) applied.", settings->size()));

    if (flags.installStart) {
        auto pid = StartCreatedInstance(*entry, registry);
        if (!pid) return ReportFailure(pid.error());
        PrintOutputLine(fmt::format("Instance {} started (PID {}).", GoQuote(entry->instanceId), *pid));
    }
    return ExitStatus{0};
}

}  // namespace kel::cli
