#pragma once

#include "cli/command.hpp"
#include "platform/options.hpp"

namespace kel::cli {

// The platform options of this invocation: every flag given on the command line wins,
// else its environment variable when set and non-empty, else its default.
platform::Options platformOpts(const CommandContext& context);

// A platform operation's outcome as the command's: status 0, or the error for the entry point.
CommandResult finishPlatform(const Status& status);

// `kel platform down`, `ps` and `logs`.
CommandResult runPlatformDown(CommandContext& context);
CommandResult runPlatformPs(CommandContext& context);
CommandResult runPlatformLogs(CommandContext& context);

}  // namespace kel::cli
