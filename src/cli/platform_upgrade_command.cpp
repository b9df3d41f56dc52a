#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/upgrade.hpp"

namespace kel::cli {

CommandResult runPlatformUpgrade(CommandContext& context) {
    const ParsedFlags& f = context.flags;
    const platform::UpgradeRequest request{
        .yes = f.upgradeYes, .check = f.upgradeCheck, .rollback = f.upgradeRollback, .services = f.upgradeServices};
    platform::realExecer execer;
    return finishPlatform(platform::Upgrade(request, execer, platformOpts(context), context.standardInput));
}

}  // namespace kel::cli
