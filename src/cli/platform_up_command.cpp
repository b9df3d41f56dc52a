/*
 * Runs platform::Up through RunWithDocker, so Docker is checked before the stack comes up.
 */
#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/compose.hpp"
#include "platform/install.hpp"

namespace kel::cli {

CommandResult RunPlatformUp(CommandContext& context) { return RunWithDocker(context, platform::Up); }

}  // namespace kel::cli
