/*
 * Each handler builds a real executor and the invocation's platform options, calls one platform
 * operation and passes its status to finishPlatform. Upgrade also reads standard input, enable and
 * disable take the service from the first argument, and the services table follows the color
 * setting.
 */
#include "cli/platform_service_commands.hpp"

#include "cli/platform_commands.hpp"
#include "platform/services.hpp"
#include "platform/upgrade.hpp"

namespace kel::cli {

CommandResult runPlatformUpgrade(CommandContext& context) {
    const ParsedFlags& f = context.flags;
    // The four upgrade flags are copied into the request by name, so their order here need not
    // match the struct's.
    const platform::UpgradeRequest request{
        .yes = f.upgradeYes, .check = f.upgradeCheck, .rollback = f.upgradeRollback, .services = f.upgradeServices};
    platform::realExecer execer;
    return finishPlatform(platform::Upgrade(request, execer, platformOpts(context), context.standardInput));
}

CommandResult runPlatformEnable(CommandContext& context) {
    platform::realExecer execer;
    // at(0) throws when no positional argument was given.
    return finishPlatform(platform::runEnableService(execer, context.args.at(0), platformOpts(context)));
}

CommandResult runPlatformDisable(CommandContext& context) {
    platform::realExecer execer;
    return finishPlatform(platform::runDisableService(execer, context.args.at(0), platformOpts(context)));
}

CommandResult runPlatformServicesTable(CommandContext& context) {
    platform::realExecer execer;
    // Whether the table is colored follows colorEnabled.
    return finishPlatform(platform::runPlatformServices(execer, platformOpts(context), context.colorEnabled));
}

}  // namespace kel::cli
