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

bool IsActive(const RegistryEntry& entry) { return entry.state == runner::kStateRunning && entry.pid != 0; }

ExitStatus ReportAlreadyActive(const RegistryEntry& entry) {
    PrintOutputLine(fmt::format("Instance {} is already active.", GoQuote(entry.instanceId)));
    PrintOutputLine(fmt::format("To reconfigure: kel restart {}", entry.instanceId));
    return ExitStatus{0};
}

CommandResult StartExistingInstance(CommandContext& context, const RegistryManager& registry,
                                    const RegistryEntry& found, const Settings& overrides) {
    const bool reconfigure = !context.flags.startSet.empty();
    if (IsActive(found) && !reconfigure) return ReportAlreadyActive(found);
    // Settings may be asked for on the terminal, so they are settled before the lock is taken.
    auto settings = runner::ResolveStartConfig(found.plugin, found.config.value_or(Settings{}), overrides,
                                               context.flags.startNonInteractive, context.standardInput);
    if (!settings) return FailWith(kExitBadInput, settings.error().message());

    // Decided and recorded under the registry lock: of two starts racing, one starts the
    // runner and the other finds it running.
    enum class Outcome { AlreadyActive, ConfigSaved, Started } outcome = Outcome::Started;
    std::optional<ExitStatus> failed;
    RegistryEntry entry;
    auto recorded = registry.Modify(found.instanceId, [&](RegistryEntry& stored) -> Status {
        const bool active = IsActive(stored);
        if (active && !reconfigure) {
            outcome = Outcome::AlreadyActive;
            entry = stored;
            return {};
        }
        stored.config = *settings;
        stored.updatedAt = WallTimeNow();
        const std::string configPath = InstanceConfigPath(stored);
        if (auto written = runner::WriteConfigFile(configPath, *settings); !written) {
            failed = FailClassified(written.error(), "write file", configPath);
            return Fail(written.error());
        }
        outcome = active ? Outcome::ConfigSaved : Outcome::Started;
        if (!active) {
            if (auto launched = runner::LaunchInstance(stored, runner::ProcessManager()); !launched) {
                failed = FailToStart(stored, launched.error());
                return Fail(launched.error());
            }
        }
        entry = stored;
        return {};
    });
    if (failed) return *failed;
    if (!recorded) {
        if (outcome == Outcome::Started && entry.pid != 0) return FailToStart(entry, recorded.error());
        return FailWith(kExitFailure, "failed to update registry: " + recorded.error().message());
    }
    const std::string id = GoQuote(entry.instanceId);
    switch (outcome) {
        case Outcome::AlreadyActive: return ReportAlreadyActive(entry);
        case Outcome::ConfigSaved:
            PrintOutputLine(fmt::format("Instance {} is already active (config saved). Restart to apply.", id));
            return ExitStatus{0};
        case Outcome::Started: PrintOutputLine(fmt::format("Instance {} started (PID {}).", id, entry.pid)); break;
    }
    return ExitStatus{0};
}

CommandResult StartNewPluginInstance(CommandContext& context, const RegistryManager& registry,
                                     const std::string& plugin, const Settings& overrides) {
    if (auto valid = runner::ValidatePluginName(plugin); !valid)
        return FailWith(kExitBadInput, valid.error().message());
    auto settings =
        runner::ResolveStartConfig(plugin, {}, overrides, context.flags.startNonInteractive, context.standardInput);
    if (!settings) return FailWith(kExitBadInput, settings.error().message());

    const std::string base = GetBaseDir();
    if (auto made = runner::InitDirectories(base); !made) return FailClassified(made.error(), "create directory", base);
    auto binary = runner::EnsurePluginBinary(base, plugin, registry);
    if (!binary) return FailWith(kExitBadInput, binary.error().message());

    auto entry =
        runner::CreateInstance(base, plugin, runner::kCurrentOS, binary->version, *settings, binary->path, registry);
    if (!entry) return FailClassified(entry.error(), "create instance", registry.path());
    PrintOutputLine(fmt::format("Created instance {} from plugin {}.", GoQuote(entry->instanceId), GoQuote(plugin)));

    auto pid = StartInstanceOrFail(*entry, registry);
    if (!pid) return pid.error();
    PrintOutputLine(fmt::format("Instance {} started (PID {}).", GoQuote(entry->instanceId), *pid));
    return ExitStatus{0};
}

}  // namespace

CommandResult RunStart(CommandContext& context) {
    auto overrides = runner::ParseSetFlags(context.flags.startSet);
    if (!overrides) return FailWith(kExitBadInput, overrides.error().message());

    const std::string& target = context.args.front();
    const RegistryManager registry = RegistryManager::NewRegistryManager();
    auto entry = registry.Get(target);
    if (entry) return StartExistingInstance(context, registry, *entry, *overrides);
    if (entry.error().kind() != ErrorKind::NotFound) {
        return FailWith(kExitFailure, "failed to read registry: " + entry.error().message());
    }
    return StartNewPluginInstance(context, registry, target, *overrides);
}

}  // namespace kel::cli
