/*
 * Removes the runner instance named by the first argument and reports the steps on the console as
 * they happen. A failure exits with the status for its kind; success prints a confirmation.
 */
#include "cli/handlers.hpp"

#include <fmt/format.h>

#include "base/go_quote.hpp"
#include "cli/runner_output.hpp"
#include "runner/lifecycle.hpp"

namespace kel::cli {

CommandResult RunRemove(CommandContext& context) {
    // front() on an empty argument list is undefined, so this command must receive at least one
    // argument.
    const std::string& id = context.args.front();
    ConsoleSteps steps;
    if (auto removed = runner::RemoveInstance(runner::RegistryManager::NewRegistryManager(), id, steps); !removed) {
        return ReportFailure(removed.error());
    }
    PrintOutputLine(fmt::format("Runner instance {} removed successfully.", GoQuote(id)));
    return ExitStatus{0};
}

}  // namespace kel::cli
