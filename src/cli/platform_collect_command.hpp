#pragma once

#include "cli/command.hpp"

namespace kel::cli {

// `kel platform collect [service...]`.
CommandResult runPlatformCollect(CommandContext& context);

}  // namespace kel::cli
