#include "cli/handlers.hpp"

#include <fmt/format.h>

#include "base/console.hpp"
#include "base/go_quote.hpp"
#include "cli/runner_support.hpp"

namespace kel::cli {

using runner::RegistryManager;

CommandResult RunStop(CommandContext& context) {
    const RegistryManager registry = RegistryManager::NewRegistryManager();
    auto locked = LockAndLookupInstance(registry, context.args.front());
    if (!locked) return locked.error();
    runner::RegistryEntry& entry = locked->entry;
    const std::string id = GoQuote(entry.instanceId);
    if (entry.state == runner::kStateStopped || entry.pid == 0) {
        PrintOutputLine(fmt::format("Instance {} is not running.", id));
        return ExitStatus{0};
    }
    auto graceful = StopAndRecord(entry, registry, fmt::format("failed to stop process {}", entry.pid));
    if (!graceful) return graceful.error();
    if (*graceful) PrintOutputLine(fmt::format("Instance {} stopped.", id));
    return ExitStatus{0};
}

}  // namespace kel::cli
