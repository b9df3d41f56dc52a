/*
 * Builds collection options from the since, tail and out values, the positional arguments and the
 * no-redact flag, then runs platform::Collect with a real executor and reports its status.
 */
#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/collect.hpp"
#include "runner/layout.hpp"

namespace kel::cli {

CommandResult RunPlatformCollect(CommandContext& context) {
    const ParsedFlags& f = context.flags;
    platform::CollectOptions options;
    options.since = context.FlagOrEnv("since");
    options.tail = context.FlagOrEnv("tail");
    options.out = context.FlagOrEnv("out");
    options.services = context.args;
    options.noRedact = f.collectNoRedact;
    // The runners directory is resolved here from an empty argument, not taken from a flag.
    options.runnersDir = runner::GetRunnersDir("");
    platform::RealExecer execer;
    return FinishPlatform(platform::Collect(execer, PlatformOpts(context), options));
}

}  // namespace kel::cli
