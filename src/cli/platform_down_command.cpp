#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/compose.hpp"

namespace kel::cli {

CommandResult runPlatformDown(CommandContext& context) {
    const platform::Options options = platformOpts(context);
    platform::realExecer execer;
    if (auto ready = platform::CheckEnv(execer); !ready) return Fail(ready.error());
    return finishPlatform(platform::ComposeDown(execer, options.Dir, context.flags.downVolumes));
}

}  // namespace kel::cli
