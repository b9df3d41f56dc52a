#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/collect.hpp"
#include "runner/layout.hpp"

namespace kel::cli {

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
