#pragma once

#include "cli/command.hpp"

namespace kel::cli {

// `kel update <instance_id>`: swap in the newest runner executable, rolling back to the
// old one when the new one cannot be started.
CommandResult runUpdate(CommandContext& context);

}  // namespace kel::cli
