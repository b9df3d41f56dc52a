/*
 * Runs platform::Update with a real Execer and StackOptions, so the update knows whether the
 * public host was given explicitly.
 */
#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/install.hpp"

namespace kel::cli {

CommandResult RunPlatformUpdate(CommandContext& context) {
    platform::RealExecer execer;
    return FinishPlatform(platform::Update(execer, StackOptions(context)));
}

}  // namespace kel::cli
