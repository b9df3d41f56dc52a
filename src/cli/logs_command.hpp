#pragma once

#include "cli/command.hpp"

namespace kel::cli {

// `kel logs <instance_id>`: the last lines of the runner's log, then optionally follow it.
CommandResult runLogs(CommandContext& context);

}  // namespace kel::cli
