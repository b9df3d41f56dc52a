#pragma once

#include <expected>
#include <string>

#include <sys/types.h>

#include "base/file_lock.hpp"
#include "cli/command.hpp"
#include "runner/fs_errors.hpp"
#include "runner/process_manager.hpp"
#include "runner/registry.hpp"

// Shared by the runner-instance commands, which print their own "Error: " lines and
// choose their exit status: 1 for bad input or an unknown instance, 2 for file-system,
// registry and process failures.
namespace kel::cli {

inline constexpr int kExitBadInput = 1;
inline constexpr int kExitFailure = 2;

// Prints "Error: <message>" and returns the status to exit with.
ExitStatus FailWith(int status, std::string_view message);

// Prints the classified message for a file-system failure and returns its status.
ExitStatus FailClassified(const Error& error, std::string_view action, std::string_view path);

// The instance with exactly this ID; an unknown ID (status 1) and an unreadable registry
// (status 2) are reported here.
std::expected<runner::RegistryEntry, ExitStatus> LookupInstance(const runner::RegistryManager& registry,
                                                                const std::string& id);

// An instance under its lock, with its entry as read after the lock was taken.
struct LockedInstance {
    FileLock lock;
    runner::RegistryEntry entry;
};

// Looks the instance up, takes its lock and reads its entry afresh: an unknown ID (status 1)
// and an unreadable registry or lock (status 2) are reported here. An unknown ID makes no
// lock file.
std::expected<LockedInstance, ExitStatus> LockAndLookupInstance(const runner::RegistryManager& registry,
                                                                const std::string& id);
// The same for an instance the caller has already looked up: takes the lock and reads
// the entry afresh, which another command may have changed or removed meanwhile.
std::expected<LockedInstance, ExitStatus> LockFoundInstance(const runner::RegistryManager& registry,
                                                            const std::string& id);

// Starts the instance's runner and records it; a failure is reported (status 2).
std::expected<pid_t, ExitStatus> StartInstanceOrFail(runner::RegistryEntry& entry,
                                                     const runner::RegistryManager& registry);

// Stores the settings in the entry with a new "updated_at", writes them to its config.json
// and records both in the registry, leaving its other fields as stored. A failure is
// reported (the classified status, or status 2).
std::expected<void, ExitStatus> SaveInstanceSettings(runner::RegistryEntry& entry, const runner::Settings& settings,
                                                     const runner::RegistryManager& registry);

// The same for an instance this command has just created, under that instance's lock.
std::expected<pid_t, ExitStatus> StartCreatedInstanceOrFail(runner::RegistryEntry& entry,
                                                            const runner::RegistryManager& registry);

// Reports a runner that could not be started, or not recorded once started (status 2).
ExitStatus FailToStart(const runner::RegistryEntry& entry, const Error& error);

// Stops the instance's runner gracefully and records it as stopped. A runner that had to
// be killed is reported with the force-killed warning. `stopFailure` begins the error line
// printed when the process cannot be stopped.
std::expected<bool, ExitStatus> StopAndRecord(runner::RegistryEntry& entry, const runner::RegistryManager& registry,
                                              std::string_view stopFailure,
                                              const runner::ProcessManager& processes = runner::ProcessManager());

// Prints a line on standard output.
void PrintOutputLine(std::string_view line);

std::string InstanceConfigPath(const runner::RegistryEntry& entry);

}  // namespace kel::cli
