#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/compose.hpp"

namespace kel::cli {

CommandResult runPlatformLogs(CommandContext& context) {
    const platform::Options options = platformOpts(context);
    platform::realExecer execer;
    if (auto ready = platform::CheckEnv(execer); !ready) return Fail(ready.error());
    const ParsedFlags& f = context.flags;
    return finishPlatform(platform::ComposeLogs(execer, options.Dir, f.platformLogsFollow, f.platformLogsTail,
                                                f.platformLogsSince, context.args));
}

}  // namespace kel::cli
