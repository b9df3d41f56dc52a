#pragma once

#include "cli/command.hpp"

namespace kel::cli {

// `kel platform upgrade`, `enable`, `disable` and `services`.
CommandResult runPlatformUpgrade(CommandContext& context);
CommandResult runPlatformEnable(CommandContext& context);
CommandResult runPlatformDisable(CommandContext& context);
CommandResult runPlatformServicesTable(CommandContext& context);

}  // namespace kel::cli
