#pragma once

#include "cli/command.hpp"

namespace kel::cli {

// `kel stop <instance_id>`, `kel restart <instance_id>` and `kel remove <instance_id>`.
CommandResult runStop(CommandContext& context);
CommandResult runRestart(CommandContext& context);
CommandResult runRemove(CommandContext& context);

}  // namespace kel::cli
