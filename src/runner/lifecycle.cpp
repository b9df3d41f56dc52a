/*
 * Carries out starting, stopping, restarting, removing and changing settings of one registered
 * instance. The start, stop, restart, remove and set operations lock the instance through
 * LockInstanceEntry or LockFoundInstance, which read the registry entry again once the lock is
 * held. Every decision therefore rests on the entry as it stands under the lock, and the lock
 * stays held for the rest of the operation inside the returned LockedInstance. Settings reach the
 * instance's config.json through SaveInstanceSettings before any start, and StopAndRecord and
 * StartLockedInstance record the runner's state and PID. Failures come back as an OperationError
 * whose FailureKind the command turns into its exit status.
 */
#include "runner/lifecycle.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/file_ops.hpp"
#include "base/go_quote.hpp"
#include "runner/fs_errors.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"
#include "runner/instance_lock.hpp"
#include "runner/instances.hpp"
#include "runner/layout.hpp"
#include "runner/plugin_cache.hpp"
#include "runner/settings.hpp"

namespace kel::runner {

namespace {

// Used for failures while writing an outcome to the registry. Failures while reading it get the
// "failed to read registry" prefix in FindInstance instead.
std::unexpected<OperationError> FailToRecord(const Error& error) {
    return FailAs(FailureKind::Registry, "failed to update registry: " + error.message());
}

// The empty base selects kel's default base directory, so config.json lives in the instance's
// folder under that directory.
std::string InstanceConfigPath(const RegistryEntry& entry) {
    return JoinPath({GetInstanceDir("", entry.plugin, entry.instanceId), "config.json"});
}

}  // namespace

Outcome<RegistryEntry> FindInstance(const RegistryManager& registry, const std::string& id) {
    auto entry = registry.Get(id);
    if (entry) return std::move(*entry);
    // Only NotFound becomes UnknownInstance; any other read error is a Registry failure, so a
    // command can tell an unknown ID from a registry it cannot read.
    if (entry.error().kind() == ErrorKind::NotFound) {
        return FailAs(FailureKind::UnknownInstance, "instance " + GoQuote(id) + " not found");
    }
    return FailAs(FailureKind::Registry, "failed to read registry: " + entry.error().message());
}

Outcome<LockedInstance> LockInstanceEntry(const RegistryManager& registry, const std::string& id) {
    // The existence check comes before LockInstance, so an unknown ID fails before a lock file is
    // created for it. The entry found here is thrown away and read again under the lock.
    if (auto found = FindInstance(registry, id); !found) return std::unexpected(found.error());
    return LockFoundInstance(registry, id);
}

Outcome<LockedInstance> LockFoundInstance(const RegistryManager& registry, const std::string& id) {
    // The lock is taken before the read, so the entry includes any change another command finished
    // while this one waited. If that command removed the instance, the read below gives
    // UnknownInstance.
    auto lock = LockInstance("", id);
    if (!lock) return FailAs(FailureKind::FileSystem, lock.error().message());
    auto entry = FindInstance(registry, id);
    if (!entry) return std::unexpected(entry.error());
    return LockedInstance{std::move(*lock), std::move(*entry)};
}

Outcome<void> SaveInstanceSettings(RegistryEntry& entry, const Settings& settings, const RegistryManager& registry) {
    // This is computed before the entry is overwritten. The entry's config, read under the lock,
    // is what the registry held. config.json is still written even when nothing changed.
    const bool recordedAlready = entry.config == settings;
    entry.config = settings;
    const std::string configPath = InstanceConfigPath(entry);
    if (auto written = WriteConfigFile(configPath, settings); !written) {
        return FailOnFiles(written.error(), "write file", configPath);
    }
    // The registry holds these settings already: rewriting it, thousands of instances on a
    // busy host, would change nothing but "updated_at" (which a start that follows sets).
    if (recordedAlready) return {};
    // The new timestamp is also set in the caller's entry, so an entry returned to the command
    // shows it.
    entry.updatedAt = WallTimeNow();
    auto recorded = registry.Modify(entry.instanceId, [&](RegistryEntry& stored) -> Status {
        stored.config = entry.config;
        stored.updatedAt = entry.updatedAt;
        return {};
    });
    if (!recorded) return FailToRecord(recorded.error());
    return {};
}

Outcome<pid_t> StartLockedInstance(RegistryEntry& entry, const RegistryManager& registry) {
    auto pid = StartRegisteredInstance(entry, registry, ProcessManager());
    if (pid) return *pid;
    // Only the message of the inner error reaches the Process failure, after the quoted instance
    // ID.
    return FailAs(FailureKind::Process, fmt::format("failed to start instance {}: {}", GoQuote(entry.instanceId),
                                                    pid.error().error.message()));
}

Outcome<pid_t> StartCreatedInstance(RegistryEntry& entry, const RegistryManager& registry) {
    // Unlike LockFoundInstance, nothing is read again after locking: the caller's newly created
    // entry is the one started.
    auto lock = LockInstance("", entry.instanceId);
    if (!lock) return FailAs(FailureKind::FileSystem, lock.error().message());
    return StartLockedInstance(entry, registry);
}

Outcome<bool> StopAndRecord(RegistryEntry& entry, const RegistryManager& registry, std::string_view stopFailure,
                            StepReport& steps, const ProcessManager& processes) {
    auto graceful = StopInstanceRunner(entry, processes);
    // When the runner cannot be stopped, the registry is left as it was.
    if (!graceful) return FailAs(FailureKind::Process, fmt::format("{}: {}", stopFailure, graceful.error().message()));
    if (!*graceful) {
        steps.Warning(fmt::format("instance {} (PID {}) did not terminate within 30 seconds, force-killed.",
                                  GoQuote(entry.instanceId), entry.pid));
    }
    // State and PID change only once the runner is gone, whether it stopped by itself or was
    // killed. Both the caller's entry and the registry get them.
    entry.state = kStateStopped;
    entry.pid = 0;
    if (auto recorded = RecordRunner(registry, entry.instanceId, entry.state, entry.pid); !recorded) {
        return FailToRecord(recorded.error());
    }
    return *graceful;
}

// Both conditions must hold. A "running" entry with PID 0 counts as inactive, so start launches a
// new runner for it and restart skips the stop.
bool IsActive(const RegistryEntry& entry) { return entry.state == kStateRunning && entry.pid != 0; }

Outcome<StartOutcome> StartFoundInstance(const RegistryManager& registry, const std::string& id,
                                         const Settings& before, const Settings& confirmed, bool reconfigure) {
    // Decided and recorded under the instance's lock: of two starts racing, one starts the
    // runner and the other finds it running.
    auto locked = LockFoundInstance(registry, id);
    if (!locked) return std::unexpected(locked.error());
    RegistryEntry& entry = locked->entry;
    // With active and no reconfigure, the result is AlreadyActive and nothing is saved. With
    // active and reconfigure, the settings are saved, the runner keeps running, and the result is
    // SavedWhileActive. Otherwise the settings are saved and the runner is started.
    const bool active = IsActive(entry);
    if (active && !reconfigure) return StartOutcome{StartOutcome::Kind::AlreadyActive, entry};
    if (auto saved = SaveInstanceSettings(entry, ApplySettingChanges(entry.config, before, confirmed), registry);
        !saved) {
        return std::unexpected(saved.error());
    }
    if (active) return StartOutcome{StartOutcome::Kind::SavedWhileActive, entry};
    auto pid = StartLockedInstance(entry, registry);
    if (!pid) return std::unexpected(pid.error());
    return StartOutcome{StartOutcome::Kind::Started, entry, *pid};
}

Outcome<StopOutcome> StopInstance(const RegistryManager& registry, const std::string& id, StepReport& steps) {
    auto locked = LockInstanceEntry(registry, id);
    if (!locked) return std::unexpected(locked.error());
    RegistryEntry& entry = locked->entry;
    // Either condition alone means not running. A "running" entry with PID 0 is reported as
    // NotRunning, and the registry is not touched.
    if (entry.state == kStateStopped || entry.pid == 0) return StopOutcome::NotRunning;
    auto graceful = StopAndRecord(entry, registry, fmt::format("failed to stop process {}", entry.pid), steps);
    if (!graceful) return std::unexpected(graceful.error());
    return *graceful ? StopOutcome::Stopped : StopOutcome::ForceKilled;
}

Outcome<pid_t> RestartInstance(const RegistryManager& registry, const std::string& id, const Settings& before,
                               const Settings& confirmed, StepReport& steps) {
    auto locked = LockFoundInstance(registry, id);
    if (!locked) return std::unexpected(locked.error());
    RegistryEntry& entry = locked->entry;
    // Quoted once here, because both the stop-failure prefix and the progress line use it.
    const std::string quoted = GoQuote(entry.instanceId);
    if (auto saved = SaveInstanceSettings(entry, ApplySettingChanges(entry.config, before, confirmed), registry);
        !saved) {
        return std::unexpected(saved.error());
    }
    if (IsActive(entry)) {
        auto graceful = StopAndRecord(entry, registry, "failed to stop instance " + quoted, steps);
        if (!graceful) return std::unexpected(graceful.error());
    } else {
        steps.Progress(fmt::format("Instance {} was not previously running.", quoted));
    }
    // This is reached only when no stop was needed or the stop succeeded. A failed stop has
    // already returned, so a second runner is never started beside the first.
    return StartLockedInstance(entry, registry);
}

Outcome<void> RemoveInstance(const RegistryManager& registry, const std::string& id, StepReport& steps) {
    auto locked = LockInstanceEntry(registry, id);
    if (!locked) return std::unexpected(locked.error());
    const RegistryEntry& entry = locked->entry;
    // The folder to delete is built from the entry; an edited registry must not turn it
    // into the plugin's whole runners folder or a path outside it.
    if (!ValidatePluginName(entry.plugin) || !ValidatePluginName(entry.instanceId)) {
        return FailAs(FailureKind::BadInput, fmt::format("instance {} has an unusable plugin name or ID; nothing was "
                                                         "deleted",
                                                         GoQuote(entry.instanceId)));
    }
    // A stop failure here is only a warning. The folder and the registry entry are deleted even
    // when the process may still be running.
    if (entry.state == kStateRunning && entry.pid > 0) {
        auto graceful = StopInstanceRunner(entry, ProcessManager());
        if (!graceful) {
            steps.Warning(fmt::format("failed to stop process {}: {}", entry.pid, graceful.error().message()));
        } else if (!*graceful) {
            steps.Warning(fmt::format("process {} did not stop gracefully, was force-killed", entry.pid));
        }
    }
    const std::string instanceDir = GetInstanceDir("", entry.plugin, entry.instanceId);
    // The folder is deleted before the registry entry. If deleting the folder fails, the entry
    // remains, so the instance can still be found and removed again.
    if (auto removed = RemoveAll(instanceDir); !removed) return FailOnFiles(removed.error(), "delete", instanceDir);
    if (auto removed = registry.Remove(entry.instanceId); !removed) {
        return FailOnFiles(removed.error(), "update registry for", entry.instanceId);
    }
    // The lock file is removed last, while the lock is still held, and its result is not checked.
    locked->lock.RemoveFile();
    return {};
}

Outcome<RegistryEntry> SetInstanceSetting(const RegistryManager& registry, const std::string& id,
                                          const std::string& key, const std::string& value) {
    auto locked = LockInstanceEntry(registry, id);
    if (!locked) return std::unexpected(locked.error());
    const RegistryEntry& entry = locked->entry;
    const std::vector<std::string> valid = GetValidKeys(entry.plugin);
    // The key must be one that GetValidKeys lists for the entry's plugin. On rejection, the
    // message lists every valid key, separated by ", ".
    if (std::find(valid.begin(), valid.end(), key) == valid.end()) {
        return FailAs(FailureKind::BadInput, fmt::format("{} is not a valid setting for plugin {}\nValid keys: {}",
                                                         GoQuote(key), GoQuote(entry.plugin), JoinStrings(valid, ", ")));
    }
    // Only the registry changes here; config.json is not rewritten, unlike in
    // SaveInstanceSettings. A missing settings map is created first, and the value replaces any
    // earlier one under the key.
    auto updated = registry.Modify(entry.instanceId, [&](RegistryEntry& stored) -> Status {
        if (!stored.config) stored.config.emplace();
        (*stored.config)[key] = value;
        return {};
    });
    if (!updated) return FailOnFiles(updated.error(), "update registry for", entry.instanceId);
    // This is the entry read under the lock, so its config does not contain the new value.
    return entry;
}

}  // namespace kel::runner
