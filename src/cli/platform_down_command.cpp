#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/compose.hpp"

namespace kel::cli {

CommandResult runPlatformDown(CommandContext& context) {
    return runWithDocker(context, [&](platform::Execer& execer, const platform::Options& options) {
        return platform::ComposeDown(execer, options.Dir, context.flags.downVolumes);
    });
}

}  // namespace kel::cli
