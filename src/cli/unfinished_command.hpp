#pragma once

#include "cli/command.hpp"

namespace kel::cli {

// The handler of a command that is declared with all its flags but not built yet:
// it says so and fails with status 1 instead of pretending to work.
CommandResult runUnfinished(CommandContext& context);

}  // namespace kel::cli
