/*
 * Passes platform::Migrate itself to RunWithDocker, which supplies its executor and options.
 */
#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/compose.hpp"
#include "platform/migrate.hpp"

namespace kel::cli {

CommandResult RunPlatformMigrate(CommandContext& context) { return RunWithDocker(context, platform::Migrate); }

}  // namespace kel::cli
