#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runner/process_manager.hpp"
#include "runner/registry.hpp"

namespace kel::runner {

inline constexpr std::chrono::seconds kGracefulStopTimeout{30};

// Makes runners/<plugin>/<id> with its own copy of the executable and config.json,
// and adds the new stopped instance to the registry.
Result<RegistryEntry> CreateInstance(const std::string& base, std::string_view plugin, std::string_view os,
                                     std::string_view version, const std::optional<Settings>& settings,
                                     const std::string& sourceExecutable, const RegistryManager& registry);

struct StartFailure {
    Error error;
    pid_t pid = 0;  // set when the runner started but the registry could not record it
};

// Records the instance's runner state and process ID, and `updatedAt` when given, in one
// short change of the registry that leaves every other field as stored.
Status RecordRunner(const RegistryManager& registry, const std::string& id, std::string_view state, std::int64_t pid,
                    std::optional<WallTime> updatedAt = std::nullopt);

// Starts `executable` as the instance's runner, its settings as options and its output
// appended to its log; records nothing.
Result<pid_t> StartRunnerProcess(const std::string& executable, const RegistryEntry& entry,
                                 const ProcessManager& processes);

// Starts the instance's runner with its settings as options and records it as running.
std::expected<pid_t, StartFailure> StartRegisteredInstance(RegistryEntry& entry, const RegistryManager& registry,
                                                           const ProcessManager& processes);

// Whether the process with this ID is this instance's runner and not an unrelated process
// that was given a recycled ID: its executable, or for a script runner the script its
// interpreter runs, is the instance's executable; or its output still goes to the
// instance's log (a runner script that replaced itself with another program).
bool IsInstanceRunner(pid_t pid, const std::string& binaryPath, const std::string& logPath);

// Live runners of the instance other than its recorded one: started by a kel that was
// killed before it could record them. Found by looking at every process.
std::vector<pid_t> FindUnrecordedRunners(const RegistryEntry& entry);
// Stops them, each within the usual time-out.
void StopUnrecordedRunners(const RegistryEntry& entry, const ProcessManager& processes);
// Stops the instance's unrecorded runners, then its recorded one within the time-out
// (true: the recorded one went by itself).
// A process that is not the instance's runner is left alone and counts as gone.
Result<bool> StopInstanceRunner(const RegistryEntry& entry, const ProcessManager& processes,
                                std::chrono::milliseconds timeout = kGracefulStopTimeout);

}  // namespace kel::runner
