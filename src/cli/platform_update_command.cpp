#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/install.hpp"

namespace kel::cli {

CommandResult runPlatformUpdate(CommandContext& context) {
    platform::realExecer execer;
    return finishPlatform(platform::Update(execer, stackOptions(context)));
}

}  // namespace kel::cli
