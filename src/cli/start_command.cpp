#include "cli/handlers.hpp"

#include <optional>

#include <fmt/format.h>

#include "base/go_quote.hpp"
#include "cli/runner_support.hpp"
#include "runner/instances.hpp"
#include "runner/layout.hpp"
#include "runner/plugin_cache.hpp"
#include "runner/settings.hpp"
#include "runner/settings_prompt.hpp"
#include "runner/storage_client.hpp"

namespace kel::cli {

namespace {

using runner::RegistryEntry;
using runner::RegistryManager;
using runner::Settings;

bool isActive(const RegistryEntry& entry) { return entry.state == runner::kStateRunning && entry.pid != 0; }

ExitStatus reportAlreadyActive(const RegistryEntry& entry) {
    printLine(fmt::format("Instance {} is already active.", GoQuote(entry.instanceId)));
    printLine(fmt::format("To reconfigure: kel restart {}", entry.instanceId));
    return ExitStatus{0};
}

CommandResult startExistingInstance(CommandContext& context, const RegistryManager& registry,
                                    const RegistryEntry& found, const Settings& overrides) {
    const bool reconfigure = !context.flags.startSet.empty();
    if (isActive(found) && !reconfigure) return reportAlreadyActive(found);
    // Settings may be asked for on the terminal, so they are settled before the lock is taken.
    auto settings = runner::resolveStartConfig(found.plugin, found.config.value_or(Settings{}), overrides,
                                               context.flags.startNonInteractive, context.standardInput);
    if (!settings) return failWith(kExitBadInput, settings.error().message());

    // Decided and recorded under the registry lock: of two starts racing, one starts the
    // runner and the other finds it running.
    enum class Outcome { AlreadyActive, ConfigSaved, Started } outcome = Outcome::Started;
    std::optional<ExitStatus> failed;
    RegistryEntry entry;
    auto recorded = registry.Modify(found.instanceId, [&](RegistryEntry& stored) -> Status {
        const bool active = isActive(stored);
        if (active && !reconfigure) {
            outcome = Outcome::AlreadyActive;
            entry = stored;
            return {};
        }
        stored.config = *settings;
        stored.updatedAt = WallTimeNow();
        const std::string configPath = instanceConfigPath(stored);
        if (auto written = runner::writeConfigFile(configPath, *settings); !written) {
            failed = failClassified(written.error(), "write file", configPath);
            return Fail(written.error());
        }
        outcome = active ? Outcome::ConfigSaved : Outcome::Started;
        if (!active) {
            if (auto launched = runner::launchInstance(stored, runner::ProcessManager()); !launched) {
                failed = failToStart(stored, launched.error());
                return Fail(launched.error());
            }
        }
        entry = stored;
        return {};
    });
    if (failed) return *failed;
    if (!recorded) {
        if (outcome == Outcome::Started && entry.pid != 0) return failToStart(entry, recorded.error());
        return failWith(kExitFailure, "failed to update registry: " + recorded.error().message());
    }
    const std::string id = GoQuote(entry.instanceId);
    switch (outcome) {
        case Outcome::AlreadyActive: return reportAlreadyActive(entry);
        case Outcome::ConfigSaved:
            printLine(fmt::format("Instance {} is already active (config saved). Restart to apply.", id));
            return ExitStatus{0};
        case Outcome::Started: printLine(fmt::format("Instance {} started (PID {}).", id, entry.pid)); break;
    }
    return ExitStatus{0};
}

CommandResult startNewPluginInstance(CommandContext& context, const RegistryManager& registry,
                                     const std::string& plugin, const Settings& overrides) {
    if (auto valid = runner::ValidatePluginName(plugin); !valid)
        return failWith(kExitBadInput, valid.error().message());
    auto settings =
        runner::resolveStartConfig(plugin, {}, overrides, context.flags.startNonInteractive, context.standardInput);
    if (!settings) return failWith(kExitBadInput, settings.error().message());

    const std::string base = GetBaseDir();
    if (auto made = runner::InitDirectories(base); !made) return failClassified(made.error(), "create directory", base);
    auto binary = runner::ensurePluginBinary(base, plugin, registry);
    if (!binary) return failWith(kExitBadInput, binary.error().message());

    auto entry =
        runner::createInstance(base, plugin, runner::kCurrentOS, binary->version, *settings, binary->path, registry);
    if (!entry) return failClassified(entry.error(), "create instance", registry.path());
    printLine(fmt::format("Created instance {} from plugin {}.", GoQuote(entry->instanceId), GoQuote(plugin)));

    auto pid = startInstanceOrFail(*entry, registry);
    if (!pid) return pid.error();
    printLine(fmt::format("Instance {} started (PID {}).", GoQuote(entry->instanceId), *pid));
    return ExitStatus{0};
}

}  // namespace

CommandResult runStart(CommandContext& context) {
    auto overrides = runner::parseSetFlags(context.flags.startSet);
    if (!overrides) return failWith(kExitBadInput, overrides.error().message());

    const std::string& target = context.args.front();
    const RegistryManager registry = RegistryManager::NewRegistryManager();
    auto entry = registry.Get(target);
    if (entry) return startExistingInstance(context, registry, *entry, *overrides);
    if (entry.error().kind() != ErrorKind::NotFound) {
        return failWith(kExitFailure, "failed to read registry: " + entry.error().message());
    }
    return startNewPluginInstance(context, registry, target, *overrides);
}

}  // namespace kel::cli
