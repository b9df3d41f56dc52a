/*
 * Builds an UpgradeRequest from the parsed upgrade flags (yes, check, rollback, services). It runs
 * platform::Upgrade with a real Execer, the resolved platform options and standard input, and
 * returns the resulting Status as the command's result.
 */
#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/upgrade.hpp"

namespace kel::cli {

CommandResult RunPlatformUpgrade(CommandContext& context) {
    const ParsedFlags& f = context.flags;
    const platform::UpgradeRequest request{
        .yes = f.upgradeYes, .check = f.upgradeCheck, .rollback = f.upgradeRollback, .services = f.upgradeServices};
    platform::RealExecer execer;
    return FinishPlatform(platform::Upgrade(request, execer, PlatformOpts(context), context.standardInput));
}

}  // namespace kel::cli
