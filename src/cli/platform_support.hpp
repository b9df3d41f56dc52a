#pragma once

// Shared by the platform commands.
#include "cli/command.hpp"
#include "platform/options.hpp"

namespace kel::cli {

// The platform options of this invocation: every flag given on the command line wins,
// else its environment variable when set and non-empty, else its default.
platform::Options platformOpts(const CommandContext& context);

// platformOpts, marking whether the operator gave the public host (flag or PUBLIC_HOST),
// for the commands that write the public URLs.
platform::Options stackOptions(const CommandContext& context);

// A platform operation's outcome as the command's: status 0, or the error for the entry point.
CommandResult finishPlatform(const Status& status);

}  // namespace kel::cli
