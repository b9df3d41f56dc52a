#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/compose.hpp"

namespace kel::cli {

CommandResult runPlatformPs(CommandContext& context) {
    return runWithDocker(context, [](platform::Execer& execer, const platform::Options& options) {
        return platform::ComposePs(execer, options.Dir);
    });
}

}  // namespace kel::cli
