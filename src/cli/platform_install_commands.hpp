#pragma once

#include "cli/command.hpp"

namespace kel::cli {

// `kel platform install`, `update`, `up` and `migrate`.
CommandResult runPlatformInstall(CommandContext& context);
CommandResult runPlatformUpdate(CommandContext& context);
CommandResult runPlatformUp(CommandContext& context);
CommandResult runPlatformMigrate(CommandContext& context);

}  // namespace kel::cli
