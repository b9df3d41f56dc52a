#include "cli/platform_service_commands.hpp"

#include "cli/platform_commands.hpp"
#include "runner/layout.hpp"
#include "platform/collect.hpp"
#include "platform/services.hpp"
#include "platform/upgrade.hpp"

namespace kel::cli {

CommandResult runPlatformUpgrade(CommandContext& context) {
    const ParsedFlags& f = context.flags;
    const platform::UpgradeRequest request{
        .yes = f.upgradeYes, .check = f.upgradeCheck, .rollback = f.upgradeRollback, .services = f.upgradeServices};
    platform::realExecer execer;
    return finishPlatform(platform::Upgrade(request, execer, platformOpts(context), context.platformInput));
}

CommandResult runPlatformEnable(CommandContext& context) {
    platform::realExecer execer;
    return finishPlatform(platform::runEnableService(execer, context.args.at(0), platformOpts(context)));
}

CommandResult runPlatformDisable(CommandContext& context) {
    platform::realExecer execer;
    return finishPlatform(platform::runDisableService(execer, context.args.at(0), platformOpts(context)));
}

CommandResult runPlatformServicesTable(CommandContext& context) {
    platform::realExecer execer;
    return finishPlatform(platform::runPlatformServices(execer, platformOpts(context), context.colorEnabled));
}

CommandResult runPlatformCollect(CommandContext& context) {
    const ParsedFlags& f = context.flags;
    platform::CollectOptions options;
    options.since = platform::flagOrEnv(context.flagChanged("since"), "COLLECT_SINCE", f.collectSince);
    options.tail = platform::flagOrEnv(context.flagChanged("tail"), "COLLECT_TAIL", f.collectTail);
    options.out = platform::flagOrEnv(context.flagChanged("out"), "COLLECT_OUT", f.collectOut);
    options.services = context.args;
    options.noRedact = f.collectNoRedact;
    options.runnersDir = runner::GetRunnersDir("");
    platform::realExecer execer;
    return finishPlatform(platform::Collect(execer, platformOpts(context), options));
}

}  // namespace kel::cli
