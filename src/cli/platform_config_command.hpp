#pragma once

#include "cli/command.hpp"

namespace kel::cli {

// `kel platform config show|get|set|diff`: the install's .env, secrets masked unless --reveal.
CommandResult runPlatformConfigShow(CommandContext& context);
CommandResult runPlatformConfigGet(CommandContext& context);
CommandResult runPlatformConfigSet(CommandContext& context);
CommandResult runPlatformConfigDiff(CommandContext& context);

}  // namespace kel::cli
