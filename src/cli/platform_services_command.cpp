/*
 * Handles `kel platform services`: runs the services report with a real Execer, this invocation's
 * options and color setting, and maps its Status to an exit result.
 */
#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/services.hpp"

namespace kel::cli {

CommandResult RunPlatformServicesTable(CommandContext& context) {
    platform::RealExecer execer;
    return FinishPlatform(platform::RunPlatformServices(execer, PlatformOpts(context), context.colorEnabled));
}

}  // namespace kel::cli
