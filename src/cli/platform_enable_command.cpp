#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/services.hpp"

namespace kel::cli {

CommandResult runPlatformEnable(CommandContext& context) {
    platform::realExecer execer;
    return finishPlatform(platform::runEnableService(execer, context.args.at(0), platformOpts(context)));
}

}  // namespace kel::cli
