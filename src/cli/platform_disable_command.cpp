/*
 * Disables the service named by the first positional argument, using this invocation's platform
 * options and a real executor.
 */
#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/services.hpp"

namespace kel::cli {

CommandResult runPlatformDisable(CommandContext& context) {
    platform::realExecer execer;
    return finishPlatform(platform::runDisableService(execer, context.args.at(0), platformOpts(context)));
}

}  // namespace kel::cli
