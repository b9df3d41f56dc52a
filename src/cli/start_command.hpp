#pragma once

#include "cli/command.hpp"

namespace kel::cli {

// `kel start <instance_id|plugin>`: start an instance, or create one from the cached plugin.
CommandResult runStart(CommandContext& context);

}  // namespace kel::cli
