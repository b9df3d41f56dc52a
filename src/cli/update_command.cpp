/*
 * Updates the runner instance named by the first argument and reports the steps on the console; a
 * failure exits with the status for its kind. On success it prints one of three lines: already at
 * the latest version, updated with no version known, or updated to a named version.
 */
#include "cli/handlers.hpp"

#include <fmt/format.h>

#include "cli/runner_output.hpp"
#include "runner/update.hpp"

namespace kel::cli {

CommandResult RunUpdate(CommandContext& context) {
    ConsoleSteps steps;
    auto updated = runner::UpdateInstance(runner::RegistryManager::NewRegistryManager(), context.args.front(), steps);
    if (!updated) return ReportFailure(updated.error());
    // alreadyLatest is checked before the version, so in that case the version is shown as the
    // current one.
    if (updated->alreadyLatest) {
        PrintOutputLine(fmt::format("Runner {} is already at the latest version ({}). No update available.",
                                    updated->quotedID, updated->version));
    } else if (updated->version.empty()) {
        PrintOutputLine(fmt::format("Runner {} updated successfully.", updated->quotedID));
    } else {
        PrintOutputLine(
            fmt::format("Runner {} updated successfully to version {}.", updated->quotedID, updated->version));
    }
    return ExitStatus{0};
}

}  // namespace kel::cli
