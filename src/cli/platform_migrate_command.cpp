#include "cli/handlers.hpp"

#include "cli/platform_support.hpp"
#include "platform/compose.hpp"
#include "platform/migrate.hpp"

namespace kel::cli {

CommandResult runPlatformMigrate(CommandContext& context) { return runWithDocker(context, platform::Migrate); }

}  // namespace kel::cli
