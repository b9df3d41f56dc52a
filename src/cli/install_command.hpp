#pragma once

#include "cli/command.hpp"

namespace kel::cli {

// `kel install <plugin>`: download the runner, refresh the plugin cache, create an instance.
CommandResult runInstall(CommandContext& context);

}  // namespace kel::cli
