#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/services.hpp"

namespace kel::cli {

CommandResult runPlatformServicesTable(CommandContext& context) {
    platform::realExecer execer;
    return finishPlatform(platform::runPlatformServices(execer, platformOpts(context), context.colorEnabled));
}

}  // namespace kel::cli
