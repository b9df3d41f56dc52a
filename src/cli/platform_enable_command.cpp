/*
 * Enables the service named by the first positional argument, using this invocation's platform
 * options and a real executor.
 */
#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/services.hpp"

namespace kel::cli {

CommandResult RunPlatformEnable(CommandContext& context) {
    platform::RealExecer execer;
    return FinishPlatform(platform::RunEnableService(execer, context.args.at(0), PlatformOpts(context)));
}

}  // namespace kel::cli
