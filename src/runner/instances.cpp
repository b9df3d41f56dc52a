/*
 * Manages instance folders and runner processes. CreateInstance builds a folder guarded by a
 * ".creating-<pid>" mark, adds a registry entry and then drops the mark; a later create cleans up
 * the folders of killed creators. Runner state changes go through RecordRunner as one registry
 * Modify. Runner processes are recognised by reading /proc: the executable link, the stdout and
 * stderr links, and the command line. Starting and stopping both first stop any live runner of the
 * instance that the registry does not record.
 */
#include "runner/instances.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/recorded_process.hpp"
#include "runner/layout.hpp"
#include "runner/settings.hpp"

namespace kel::runner {

namespace {

std::string CanonicalName(const std::string& path) {
    char resolved[PATH_MAX];
    // realpath resolves symlinks. If it fails, for example because the file no longer exists, the
    // path is only cleaned lexically.
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : CleanPath(path);
}

// Linux appends " (deleted)" to /proc links whose target was unlinked. Stripping it lets a runner
// whose binary was replaced still match its path.
std::string WithoutDeletedMark(std::string path) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.erase(path.size() - kDeleted.size());
    return path;
}

// Matches the exact string, then the cleaned paths, then the canonical names. An empty candidate,
// such as an unreadable link, never matches.
bool SamePath(const std::string& candidate, const std::string& binaryPath, const std::string& binaryCanonical) {
    if (candidate.empty()) return false;
    return candidate == binaryPath || CleanPath(candidate) == CleanPath(binaryPath) ||
           CanonicalName(candidate) == binaryCanonical;
}

std::string ReadLink(const std::string& path) {
    char target[PATH_MAX];
    // readlink does not add a terminating NUL, so the returned length bounds the string. Failure
    // (-1) or an empty target gives "".
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
}

}  // namespace

namespace {

constexpr std::string_view kCreatingMark = ".creating-";

// Instance folders of the plugin that a kel killed while creating them left behind: a
// folder still marked by a process that is gone is removed, unless the registry records
// it (killed after recording: only the mark goes).
void RemoveAbandonedInstances(const std::string& base, std::string_view plugin, const RegistryManager& registry) {
    std::error_code error;
    // Any error opening or walking the plugin's folder ends the scan silently, so the cleanup is
    // best-effort.
    for (std::filesystem::directory_iterator it(JoinPath({GetRunnersDir(base), std::string(plugin)}), error), end;
         !error && it != end; it.increment(error)) {
        std::error_code inner;
        for (std::filesystem::directory_iterator mark(it->path(), inner), none; !inner && mark != none;
             mark.increment(inner)) {
            const std::string name = mark->path().filename();
            if (!name.starts_with(kCreatingMark)) continue;
            // For example, ".creating-4321" gives 4321. A suffix that is not a number gives 0, and
            // that folder is left as it is.
            const pid_t pid = static_cast<pid_t>(std::strtol(name.c_str() + kCreatingMark.size(), nullptr, 10));
            // The break means only the first mark found in each folder is examined.
            if (pid <= 0 || ProcessAlive(pid)) break;
            // The folder name is the instance ID, so a recorded instance loses only its mark.
            if (registry.Get(it->path().filename())) {
                ::unlink(mark->path().c_str());
            } else {
                (void)RemoveAll(it->path());
            }
            break;
        }
    }
}

}  // namespace

Result<RegistryEntry> CreateInstance(const std::string& base, std::string_view plugin, std::string_view os,
                                     std::string_view version, const std::optional<Settings>& settings,
                                     const std::string& sourceExecutable, const RegistryManager& registry) {
    RemoveAbandonedInstances(base, plugin, registry);
    const Settings config = settings.value_or(Settings{});
    auto id = GenerateInstanceID(plugin);
    if (!id) return Fail(id.error());
    const std::string instanceDir = GetInstanceDir(base, plugin, *id);
    if (auto made = MakeDirs(instanceDir, 0755); !made) return Fail(made.error());
    // Until the registry records the instance, the folder says who is creating it; a
    // failure removes it, a kill leaves it to the next install.
    const std::string mark = JoinPath({instanceDir, std::string(kCreatingMark) + std::to_string(::getpid())});
    // Removes the whole instance folder, mark included, so a failed create leaves no folder
    // behind.
    const auto abandon = [&](const Error& cause) -> Result<RegistryEntry> {
        (void)RemoveAll(instanceDir);
        return Fail(cause);
    };
    // Only the file's existence matters; the descriptor's scope ends with this statement.
    if (UniqueFd marked(::open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); !marked) {
        return abandon(Error::FromErrno(errno, "open", mark));
    }
    if (auto made = MakeDirs(GetLogDir(base, plugin, *id), 0755); !made) return abandon(made.error());

    const std::string binary = JoinPath({instanceDir, "binary"});
    if (auto copied = CopyFile(sourceExecutable, binary); !copied) return abandon(copied.error());
    // The mode is set explicitly so the copy is executable whatever mode CopyFile gave it.
    if (::chmod(binary.c_str(), 0755) != 0) return abandon(Error::FromErrno(errno, "chmod", binary));
    if (auto written = WriteConfigFile(JoinPath({instanceDir, "config.json"}), config); !written) {
        return abandon(written.error());
    }

    RegistryEntry entry;
    entry.instanceId = *id;
    entry.plugin = plugin;
    entry.os = os;
    entry.version = version;
    entry.binaryPath = binary;
    entry.config = config;
    entry.state = kStateStopped;
    entry.pid = 0;
    entry.installedAt = WallTimeNow();
    entry.updatedAt = entry.installedAt;
    // The registry entry is added last. If the process is killed after Add but before the unlink,
    // the next install removes only the leftover mark.
    if (auto added = registry.Add(entry); !added) return abandon(added.error());
    ::unlink(mark.c_str());
    return entry;
}

Status RecordRunner(const RegistryManager& registry, const std::string& id, std::string_view state, std::int64_t pid,
                    std::optional<WallTime> updatedAt) {
    // Only state, pid and, when given, updatedAt change; the entry is re-read inside Modify.
    return registry.Modify(id, [&](RegistryEntry& stored) -> Status {
        stored.state = state;
        stored.pid = pid;
        if (updatedAt) stored.updatedAt = *updatedAt;
        return {};
    });
}

Result<pid_t> StartRunnerProcess(const std::string& executable, const RegistryEntry& entry,
                                 const ProcessManager& processes) {
    // An empty base makes GetLogDir use the default base directory.
    return processes.Start(executable, BuildArgsFromConfig(entry.config.value_or(Settings{})),
                           GetLogDir("", entry.plugin, entry.instanceId));
}

namespace {

// Starts the instance's runner with its settings as options and marks `entry` running
// with the new process; the caller records the entry.
Result<pid_t> LaunchInstance(RegistryEntry& entry, const ProcessManager& processes) {
    auto pid = StartRunnerProcess(entry.binaryPath, entry, processes);
    if (!pid) return Fail(pid.error());
    entry.state = kStateRunning;
    entry.pid = *pid;
    entry.updatedAt = WallTimeNow();
    return *pid;
}

}  // namespace

std::expected<pid_t, StartFailure> StartRegisteredInstance(RegistryEntry& entry, const RegistryManager& registry,
                                                           const ProcessManager& processes) {
    // A runner that a killed kel started but never recorded would otherwise run beside
    // the new one, out of every command's reach.
    StopUnrecordedRunners(entry, processes);
    auto pid = LaunchInstance(entry, processes);
    // A launch failure carries pid 0. A recording failure carries the live pid so that the caller
    // can stop the runner.
    if (!pid) return std::unexpected(StartFailure{pid.error(), 0});
    if (auto recorded = RecordRunner(registry, entry.instanceId, entry.state, entry.pid, entry.updatedAt); !recorded) {
        return std::unexpected(StartFailure{recorded.error(), *pid});
    }
    return *pid;
}

// Checks go from cheapest to broadest: the executable link, then fds 1 and 2 pointing at the log,
// then the command line. A pid of zero or less never matches.
bool IsInstanceRunner(pid_t pid, const std::string& binaryPath, const std::string& logPath) {
    if (pid <= 0) return false;
    const std::string binaryCanonical = CanonicalName(binaryPath);
    if (SamePath(WithoutDeletedMark(ReadLink(fmt::format("/proc/{}/exe", pid))), binaryPath, binaryCanonical)) {
        return true;
    }
    const std::string logCanonical = CanonicalName(logPath);
    for (int fd : {1, 2}) {
        if (SamePath(WithoutDeletedMark(ReadLink(fmt::format("/proc/{}/fd/{}", pid, fd))), logPath, logCanonical)) {
            return true;
        }
    }
    // A script runner's executable is its interpreter; the script follows in the command
    // line, after the interpreter and at most one interpreter option.
    auto cmdline = ReadFile(fmt::format("/proc/{}/cmdline", pid));
    if (!cmdline) return false;
    std::size_t start = 0;
    // The command line is NUL-separated. For "/bin/sh\0-e\0/x/binary\0", word 0 (the interpreter)
    // is skipped and words 1 and 2 are compared with the binary path.
    for (int word = 0; word < 3 && start < cmdline->size(); ++word) {
        // A last word with no trailing NUL makes find return npos, which is clamped to the size.
        const std::size_t end = std::min(cmdline->find('\0', start), cmdline->size());
        if (word > 0 && SamePath(cmdline->substr(start, end - start), binaryPath, binaryCanonical)) return true;
        start = end + 1;
    }
    return false;
}

std::vector<pid_t> FindUnrecordedRunners(const RegistryEntry& entry) {
    std::vector<pid_t> found;
    const std::string logPath = GetRunnerLogPath("", entry.plugin, entry.instanceId);
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        // Skips non-numeric entries of /proc, the recorded pid and kel's own process.
        if (*end != '\0' || pid <= 0 || pid == entry.pid || pid == ::getpid()) continue;
        if (ProcessAlive(static_cast<pid_t>(pid)) &&
            IsInstanceRunner(static_cast<pid_t>(pid), entry.binaryPath, logPath)) {
            found.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    return found;
}

void StopUnrecordedRunners(const RegistryEntry& entry, const ProcessManager& processes) {
    for (const pid_t pid : FindUnrecordedRunners(entry)) (void)processes.GracefulStop(pid, kGracefulStopTimeout);
}

Result<bool> StopInstanceRunner(const RegistryEntry& entry, const ProcessManager& processes,
                                std::chrono::milliseconds timeout) {
    StopUnrecordedRunners(entry, processes);
    if (entry.pid > 0 && !RecordedPID(entry.pid)) return true;  // too large for any process: not running
    const auto pid = static_cast<pid_t>(entry.pid);
    const std::string logPath = GetRunnerLogPath("", entry.plugin, entry.instanceId);
    // A live pid that is not the instance's runner is taken to be a recycled ID. It is not
    // signalled and is reported as gone.
    if (pid > 0 && ProcessAlive(pid) && !IsInstanceRunner(pid, entry.binaryPath, logPath)) return true;
    // A zero or dead pid is also handed to GracefulStop, which decides the result.
    return processes.GracefulStop(pid, timeout);
}

}  // namespace kel::runner
