/*
 * Runs ComposeDown on the platform directory inside RunWithDocker, passing whether the down
 * volumes flag was given.
 */
#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/compose.hpp"

namespace kel::cli {

CommandResult RunPlatformDown(CommandContext& context) {
    return RunWithDocker(context, [&](platform::Execer& execer, const platform::Options& options) {
        return platform::ComposeDown(execer, options.dir, context.flags.downVolumes);
    });
}

}  // namespace kel::cli
