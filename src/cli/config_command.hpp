#pragma once

#include "cli/command.hpp"

namespace kel::cli {

// `kel config get <instance_id>` and `kel config set <instance_id> <key> <value>`.
CommandResult runConfigGet(CommandContext& context);
CommandResult runConfigSet(CommandContext& context);

}  // namespace kel::cli
