#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/file_lock.hpp"
#include "runner/outcome.hpp"
#include "runner/process_manager.hpp"
#include "runner/registry.hpp"

// The operations on one registered instance, each under the instance's lock (see
// instance_lock.hpp) from reading its entry afresh to recording the outcome.
namespace kel::runner {

// The instance with exactly this ID: UnknownInstance, or Registry when it cannot be read.
Outcome<RegistryEntry> FindInstance(const RegistryManager& registry, const std::string& id);

// An instance under its lock, with its entry as read after the lock was taken.
struct LockedInstance {
    FileLock lock;
    RegistryEntry entry;
};

// Finds the instance, takes its lock and reads its entry afresh. An unknown ID makes no
// lock file.
Outcome<LockedInstance> LockInstanceEntry(const RegistryManager& registry, const std::string& id);
// The same for an instance the caller has already found: another command may have changed
// or removed it meanwhile.
Outcome<LockedInstance> LockFoundInstance(const RegistryManager& registry, const std::string& id);

// Stores the settings in the entry, writes them to its config.json and, when they differ
// from what the registry holds, records them with a new "updated_at", leaving the entry's
// other fields as stored.
Outcome<void> SaveInstanceSettings(RegistryEntry& entry, const Settings& settings, const RegistryManager& registry);

// Starts the locked instance's runner and records it as running.
Outcome<pid_t> StartLockedInstance(RegistryEntry& entry, const RegistryManager& registry);
// The same for an instance just created, which this takes the lock of.
Outcome<pid_t> StartCreatedInstance(RegistryEntry& entry, const RegistryManager& registry);

// Stops the locked instance's runner gracefully and records it as stopped; true when it
// went within the time-out, false when it had to be killed (reported as a warning).
// `stopFailure` begins the message when the process cannot be stopped.
Outcome<bool> StopAndRecord(RegistryEntry& entry, const RegistryManager& registry, std::string_view stopFailure,
                            StepReport& steps, const ProcessManager& processes = ProcessManager());

// `kel start` of a registered instance, with the settings the operator confirmed against
// `before` (the settings shown to them): applied to the settings read under the lock.
struct StartOutcome {
    enum class Kind { AlreadyActive, SavedWhileActive, Started } kind = Kind::Started;
    RegistryEntry entry;
    pid_t pid = 0;
};
bool IsActive(const RegistryEntry& entry);
Outcome<StartOutcome> StartFoundInstance(const RegistryManager& registry, const std::string& id,
                                         const Settings& before, const Settings& confirmed, bool reconfigure);

enum class StopOutcome { NotRunning, Stopped, ForceKilled };
Outcome<StopOutcome> StopInstance(const RegistryManager& registry, const std::string& id, StepReport& steps);

// Stores the confirmed settings first, so they survive any later failure, then stops the
// runner if it runs and starts it again. Returns the new runner's process ID.
Outcome<pid_t> RestartInstance(const RegistryManager& registry, const std::string& id, const Settings& before,
                               const Settings& confirmed, StepReport& steps);

// Stops the runner (a failure to stop is a warning), deletes the instance's folder, its
// entry and its lock file.
Outcome<void> RemoveInstance(const RegistryManager& registry, const std::string& id, StepReport& steps);

// Sets one of the plugin's settings in the registry; a key the plugin does not know is
// BadInput. Returns the entry as found, before the change.
Outcome<RegistryEntry> SetInstanceSetting(const RegistryManager& registry, const std::string& id,
                                          const std::string& key, const std::string& value);

}  // namespace kel::runner
