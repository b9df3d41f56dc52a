/*
 * Runs ComposeLogs on the platform directory inside RunWithDocker, passing the follow, tail and
 * since flags and all the positional arguments.
 */
#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/compose.hpp"

namespace kel::cli {

CommandResult RunPlatformLogs(CommandContext& context) {
    const ParsedFlags& f = context.flags;
    return RunWithDocker(context, [&](platform::Execer& execer, const platform::Options& options) {
        return platform::ComposeLogs(execer, options.dir, f.platformLogsFollow, f.platformLogsTail, f.platformLogsSince,
                                     context.args);
    });
}

}  // namespace kel::cli
