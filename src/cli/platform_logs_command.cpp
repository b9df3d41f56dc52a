#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/compose.hpp"

namespace kel::cli {

CommandResult runPlatformLogs(CommandContext& context) {
    const ParsedFlags& f = context.flags;
    return runWithDocker(context, [&](platform::Execer& execer, const platform::Options& options) {
        return platform::ComposeLogs(execer, options.Dir, f.platformLogsFollow, f.platformLogsTail, f.platformLogsSince,
                                     context.args);
    });
}

}  // namespace kel::cli
