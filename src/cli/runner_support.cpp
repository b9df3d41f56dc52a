/*
 * Helpers for the runner-instance commands, which print their own errors and return an ExitStatus
 * through std::expected. Lookup and locking follow a fixed order: the instance is looked up first,
 * its lock is taken next, and its registry entry is then read again because it may have changed
 * during the wait. Starting, saving settings and stopping update both the caller's entry and the
 * registry, and print an error line for each failure.
 */
#include "cli/runner_support.hpp"

#include "base/console.hpp"
#include "base/go_quote.hpp"
#include "base/paths.hpp"
#include "runner/instance_lock.hpp"
#include "runner/instances.hpp"
#include "runner/layout.hpp"
#include "runner/settings.hpp"

#include <fmt/format.h>

namespace kel::cli {

ExitStatus FailWith(int status, std::string_view message) {
    // The message is passed as an argument, not as the format string, so braces in it print
    // unchanged.
    PrintError("{}", message);
    return ExitStatus{status};
}

ExitStatus FailClassified(const Error& error, std::string_view action, std::string_view path) {
    // ClassifyFSError chooses both the message and the exit status from the error, the action and
    // the path.
    const runner::ClassifiedError classified = runner::ClassifyFSError(error, action, path);
    return FailWith(classified.exitStatus, classified.message);
}

std::expected<runner::RegistryEntry, ExitStatus> LookupInstance(const runner::RegistryManager& registry,
                                                                const std::string& id) {
    auto entry = registry.Get(id);
    if (entry) return *entry;
    // Only NotFound counts as an unknown instance (status 1); any other read error is a registry
    // failure (status 2).
    if (entry.error().kind() == ErrorKind::NotFound) {
        return std::unexpected(FailWith(kExitBadInput, "instance " + GoQuote(id) + " not found"));
    }
    return std::unexpected(FailWith(kExitFailure, "failed to read registry: " + entry.error().message()));
}

std::expected<LockedInstance, ExitStatus> LockAndLookupInstance(const runner::RegistryManager& registry,
                                                                const std::string& id) {
    // This first lookup's entry is thrown away; it serves only to reject an unknown ID before any
    // lock is taken.
    if (auto found = LookupInstance(registry, id); !found) return std::unexpected(found.error());
    return LockFoundInstance(registry, id);
}

std::expected<LockedInstance, ExitStatus> LockFoundInstance(const runner::RegistryManager& registry,
                                                            const std::string& id) {
    auto lock = runner::LockInstance("", id);
    if (!lock) return std::unexpected(FailWith(kExitFailure, lock.error().message()));
    // Another command may have changed or removed the instance while this one waited.
    auto entry = LookupInstance(registry, id);
    if (!entry) return std::unexpected(entry.error());
    // The lock is moved into the result together with the fresh entry, handing ownership of the
    // lock to the caller.
    return LockedInstance{std::move(*lock), std::move(*entry)};
}

std::expected<pid_t, ExitStatus> StartInstanceOrFail(runner::RegistryEntry& entry,
                                                     const runner::RegistryManager& registry) {
    // A fresh ProcessManager is used for each start; on failure only the inner error is passed to
    // FailToStart.
    auto pid = runner::StartRegisteredInstance(entry, registry, runner::ProcessManager());
    if (pid) return *pid;
    return std::unexpected(FailToStart(entry, pid.error().error));
}

std::expected<pid_t, ExitStatus> StartCreatedInstanceOrFail(runner::RegistryEntry& entry,
                                                            const runner::RegistryManager& registry) {
    // No lookup comes first, because the caller has just created the instance; the lock lives
    // until this function returns, so it covers the start.
    auto lock = runner::LockInstance("", entry.instanceId);
    if (!lock) return std::unexpected(FailWith(kExitFailure, lock.error().message()));
    return StartInstanceOrFail(entry, registry);
}

std::expected<void, ExitStatus> SaveInstanceSettings(runner::RegistryEntry& entry, const runner::Settings& settings,
                                                     const runner::RegistryManager& registry) {
    // The caller's entry changes first, so it holds the new settings and time even when the write
    // below fails.
    entry.config = settings;
    entry.updatedAt = WallTimeNow();
    const std::string configPath = InstanceConfigPath(entry);
    // config.json is written before the registry, so a failed write leaves the registry untouched,
    // while a failed registry update leaves the new file in place.
    if (auto written = runner::WriteConfigFile(configPath, settings); !written) {
        return std::unexpected(FailClassified(written.error(), "write file", configPath));
    }
    // Only the config and updatedAt are copied into the stored entry, so fields that another
    // command changed in the registry survive.
    auto recorded = registry.Modify(entry.instanceId, [&](runner::RegistryEntry& stored) -> Status {
        stored.config = entry.config;
        stored.updatedAt = entry.updatedAt;
        return {};
    });
    if (!recorded)
        return std::unexpected(FailWith(kExitFailure, "failed to update registry: " + recorded.error().message()));
    return {};
}

ExitStatus FailToStart(const runner::RegistryEntry& entry, const Error& error) {
    return FailWith(kExitFailure,
                    fmt::format("failed to start instance {}: {}", GoQuote(entry.instanceId), error.message()));
}

std::expected<bool, ExitStatus> StopAndRecord(runner::RegistryEntry& entry, const runner::RegistryManager& registry,
                                              std::string_view stopFailure, const runner::ProcessManager& processes) {
    // A false value means the runner was force-killed; an error means it could not be stopped at
    // all.
    auto graceful = runner::StopInstanceRunner(entry, processes);
    if (!graceful) {
        return std::unexpected(FailWith(kExitFailure, fmt::format("{}: {}", stopFailure, graceful.error().message())));
    }
    if (!*graceful) {
        PrintWarning("instance {} (PID {}) did not terminate within 30 seconds, force-killed.",
                     GoQuote(entry.instanceId), entry.pid);
    }
    // State and PID are cleared in the caller's entry before recording, so on success the entry
    // matches what the registry holds.
    entry.state = runner::kStateStopped;
    entry.pid = 0;
    if (auto updated = runner::RecordRunner(registry, entry.instanceId, entry.state, entry.pid); !updated) {
        return std::unexpected(FailWith(kExitFailure, "failed to update registry: " + updated.error().message()));
    }
    // Returns whether the stop was graceful.
    return *graceful;
}

void PrintOutputLine(std::string_view line) { PrintLine(stdout, "", line); }

std::string InstanceConfigPath(const runner::RegistryEntry& entry) {
    // config.json is joined onto the instance directory that GetInstanceDir gives for the entry's
    // plugin and ID.
    return JoinPath({runner::GetInstanceDir("", entry.plugin, entry.instanceId), "config.json"});
}

}  // namespace kel::cli
