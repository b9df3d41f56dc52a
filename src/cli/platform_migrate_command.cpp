#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/compose.hpp"
#include "platform/migrate.hpp"

namespace kel::cli {

CommandResult runPlatformMigrate(CommandContext& context) {
    const platform::Options options = platformOpts(context);
    platform::realExecer execer;
    if (auto ready = platform::CheckEnv(execer); !ready) return Fail(ready.error());
    return finishPlatform(platform::Migrate(execer, options));
}

}  // namespace kel::cli
