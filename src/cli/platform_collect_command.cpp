#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/collect.hpp"
#include "runner/layout.hpp"

namespace kel::cli {

CommandResult runPlatformCollect(CommandContext& context) {
    const ParsedFlags& f = context.flags;
    platform::CollectOptions options;
    options.since = context.flagOrEnv("since");
    options.tail = context.flagOrEnv("tail");
    options.out = context.flagOrEnv("out");
    options.services = context.args;
    options.noRedact = f.collectNoRedact;
    options.runnersDir = runner::GetRunnersDir("");
    platform::realExecer execer;
    return finishPlatform(platform::Collect(execer, platformOpts(context), options));
}

}  // namespace kel::cli
