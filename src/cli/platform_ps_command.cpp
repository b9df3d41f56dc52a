/*
 * Runs ComposePs on the platform directory inside RunWithDocker; the lambda needs no captures.
 */
#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/compose.hpp"

namespace kel::cli {

CommandResult RunPlatformPs(CommandContext& context) {
    return RunWithDocker(context, [](platform::Execer& execer, const platform::Options& options) {
        return platform::ComposePs(execer, options.dir);
    });
}

}  // namespace kel::cli
