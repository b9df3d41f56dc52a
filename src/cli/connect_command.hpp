#pragma once

#include "cli/command.hpp"

namespace kel::cli {

// `kel connect [app_url]`: connect this host as a CLI agent, in the foreground or in the background.
CommandResult runConnect(CommandContext& context);

// `kel connects list|add|remove`: the saved connection targets.
CommandResult runConnectsList(CommandContext& context);
CommandResult runConnectsAdd(CommandContext& context);
CommandResult runConnectsRemove(CommandContext& context);

}  // namespace kel::cli
