/*
 * Stops the instance named by the first argument and reports the steps on the console. A failure
 * exits with the status for its kind; NotRunning and Stopped each print one line and exit 0.
 */
#include "cli/handlers.hpp"

#include <fmt/format.h>

#include "base/go_quote.hpp"
#include "cli/runner_output.hpp"
#include "runner/lifecycle.hpp"

namespace kel::cli {

CommandResult RunStop(CommandContext& context) {
    const std::string& id = context.args.front();
    ConsoleSteps steps;
    auto stopped = runner::StopInstance(runner::RegistryManager::NewRegistryManager(), id, steps);
    if (!stopped) return ReportFailure(stopped.error());
    // Any other StopOutcome prints nothing but still exits 0.
    if (*stopped == runner::StopOutcome::NotRunning) {
        PrintOutputLine(fmt::format("Instance {} is not running.", GoQuote(id)));
    } else if (*stopped == runner::StopOutcome::Stopped) {
        PrintOutputLine(fmt::format("Instance {} stopped.", GoQuote(id)));
    }
    return ExitStatus{0};
}

}  // namespace kel::cli
