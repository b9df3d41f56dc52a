#include "cli/handlers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "base/console.hpp"
#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/paths.hpp"
#include "cli/runner_support.hpp"
#include "runner/instances.hpp"
#include "runner/layout.hpp"
#include "runner/storage_client.hpp"

namespace kel::cli {

namespace {

using runner::ProcessManager;
using runner::RegistryEntry;
using runner::RegistryManager;

Result<pid_t> StartRunner(const std::string& executable, const RegistryEntry& entry) {
    return runner::StartRunnerProcess(executable, entry, ProcessManager());
}

void PrintErrorLine(std::string_view line) { PrintLine(stderr, "", line); }

// Brings the old runner back after an update was abandoned before the new executable was tried.
void RestartOldBinary(const std::string& executable, const RegistryEntry& entry, const RegistryManager& registry) {
    PrintOutputLine(fmt::format("Attempting to restart runner {} with existing binary...", GoQuote(entry.instanceId)));
    auto pid = StartRunner(executable, entry);
    if (!pid) {
        PrintWarning("could not restart runner after aborting update: {}", pid.error().message());
        PrintErrorLine(fmt::format("Use 'kel start {}' to start it manually.", entry.instanceId));
        return;
    }
    if (auto updated = runner::RecordRunner(registry, entry.instanceId, runner::kStateRunning, *pid, WallTimeNow());
        !updated) {
        PrintWarning("runner restarted (PID {}) but failed to update registry: {}", *pid, updated.error().message());
    }
}

// The new executable would not start: put the old one back and start it again.
ExitStatus RollBack(const std::string& executable, const std::string& backup, const Error& startError,
                    RegistryEntry entry, const RegistryManager& registry) {
    const std::string id = GoQuote(entry.instanceId);
    PrintWarning("new binary failed to start: {}", startError.message());
    PrintErrorLine("Rolling back to previous binary...");
    if (std::rename(backup.c_str(), executable.c_str()) != 0) {
        PrintError("failed to restore backup: {}", Error::FromErrno(errno, "rename", backup).message());
        PrintErrorLine("The runner is in an inconsistent state. Backup is at: " + backup);
        return ExitStatus{kExitFailure};
    }
    auto pid = StartRunner(executable, entry);
    if (!pid) {
        PrintError("failed to start restored binary: {}", pid.error().message());
        PrintErrorLine(fmt::format(
            "The previous binary has been restored but the runner is stopped. Use 'kel start {}' to start it manually.",
            entry.instanceId));
        entry.state = runner::kStateStopped;
        entry.pid = 0;
    } else {
        PrintOutputLine(fmt::format("Rolled back and restarted runner {} with previous binary.", id));
        entry.state = runner::kStateRunning;
        entry.pid = *pid;
    }
    // The old "version" stays: the old executable is the one in place.
    if (auto updated = runner::RecordRunner(registry, entry.instanceId, entry.state, entry.pid, WallTimeNow());
        !updated) {
        PrintWarning("failed to update registry after rollback: {}", updated.error().message());
    }
    ::unlink(backup.c_str());
    return FailWith(kExitFailure, "update failed, rolled back to previous version");
}

// A backup left by an update that did not finish. The new executable replaced the old one
// in a single rename, so whichever is in place is whole. The update records its outcome
// before it removes the backup: an entry changed after the backup was made means the
// update finished and only the removal failed, and the backup is stale; otherwise the
// update was cut short, and the backup is the executable of the version still recorded.
// A file there that no update made whole (empty, not executable) is never put in place.
void ClearInterruptedUpdate(const std::string& executable, const std::string& backup, const WallTime& recorded) {
    struct stat info {};
    if (::lstat(backup.c_str(), &info) != 0) return;
    const bool recordedSince = recorded.unixSeconds > info.st_mtim.tv_sec ||
                               (recorded.unixSeconds == info.st_mtim.tv_sec && recorded.nanos >= info.st_mtim.tv_nsec);
    const bool whole = S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0 && info.st_size > 0;
    if (!recordedSince && whole) {
        std::rename(backup.c_str(), executable.c_str());
    } else {
        ::unlink(backup.c_str());
    }
}

// The backup appears whole or not at all, since the next update may restore it: a copy
// made under a temporary name and renamed into place.
Status BackUpExecutable(const std::string& executable, const std::string& backup) {
    auto temp = CreateTempFile(DirName(backup), "." + BaseName(backup) + ".tmp-");
    if (!temp) return Fail(temp.error());
    const RemoveOnExit removeTemp(temp->path);
    if (::fchmod(temp->fd.get(), 0755) != 0) return Fail(Error::FromErrno(errno, "chmod", temp->path));
    temp->fd.reset();
    if (auto copied = CopyFile(executable, temp->path); !copied) return copied;
    if (::rename(temp->path.c_str(), backup.c_str()) != 0) return Fail(Error::FromErrno(errno, "rename", backup));
    return {};
}

}  // namespace

CommandResult RunUpdate(CommandContext& context) {
    const RegistryManager registry = RegistryManager::NewRegistryManager();
    // Held through the download too: an update and any other command on this instance
    // never interleave.
    auto locked = LockAndLookupInstance(registry, context.args.front());
    if (!locked) return locked.error();
    const RegistryEntry found = locked->entry;
    RegistryEntry entry = found;
    const std::string id = GoQuote(entry.instanceId);
    const std::string executable =
        entry.binaryPath.empty() ? JoinPath({runner::GetInstanceDir("", entry.plugin, entry.instanceId), "binary"})
                                 : entry.binaryPath;
    const std::string backup = executable + ".bak";
    ClearInterruptedUpdate(executable, backup, entry.updatedAt);

    PrintOutputLine(fmt::format("Downloading latest version of {} for {}...", GoQuote(entry.plugin), entry.os));
    const std::string tmpDir = runner::GetTmpDir(GetBaseDir());
    auto downloaded = runner::StorageClient::NewStorageClient().DownloadToTemp(entry.os, entry.plugin, tmpDir);
    if (!downloaded) {
        if (runner::IsDownloadError(downloaded.error())) return FailWith(kExitBadInput, downloaded.error().message());
        return FailClassified(downloaded.error(), "write to temp directory", tmpDir);
    }
    const RemoveOnExit removeDownload(downloaded->path);

    if (!downloaded->version.empty() && downloaded->version == entry.version) {
        PrintOutputLine(fmt::format("Runner {} is already at the latest version ({}). No update available.", id,
                                    downloaded->version));
        return ExitStatus{0};
    }

    const bool wasRunning = entry.state == runner::kStateRunning && entry.pid > 0;
    if (wasRunning) {
        PrintOutputLine(fmt::format("Stopping runner {} (PID {})...", id, entry.pid));
        auto graceful = runner::StopInstanceRunner(entry, ProcessManager());
        if (!graceful)
            return FailWith(kExitFailure,
                            fmt::format("failed to stop process {}: {}", entry.pid, graceful.error().message()));
        if (!*graceful) PrintWarning("process {} did not stop gracefully, was force-killed", entry.pid);
    }

    if (auto copied = BackUpExecutable(executable, backup); !copied) {
        if (wasRunning) RestartOldBinary(executable, entry, registry);
        return FailClassified(copied.error(), "backup binary", backup);
    }
    if (auto moved = MoveFile(downloaded->path, executable); !moved) {
        std::rename(backup.c_str(), executable.c_str());  // best effort: the old executable stays in place
        if (wasRunning) RestartOldBinary(executable, entry, registry);
        return FailClassified(moved.error(), "replace binary", executable);
    }

    entry.state = runner::kStateStopped;
    entry.pid = 0;
    if (wasRunning) {
        PrintOutputLine(fmt::format("Starting runner {} with previous configuration...", id));
        auto pid = StartRunner(executable, entry);
        if (!pid) return RollBack(executable, backup, pid.error(), found, registry);
        entry.state = runner::kStateRunning;
        entry.pid = *pid;
    }

    entry.version = downloaded->version;
    entry.updatedAt = WallTimeNow();
    auto updated = registry.Modify(entry.instanceId, [&](RegistryEntry& stored) -> Status {
        stored.version = entry.version;
        stored.state = entry.state;
        stored.pid = entry.pid;
        stored.updatedAt = entry.updatedAt;
        return {};
    });
    if (!updated) {
        return FailClassified(updated.error(), "update registry for", entry.instanceId);
    }
    // Only now: until the outcome is recorded, the backup is what the next update restores.
    ::unlink(backup.c_str());
    PrintOutputLine(downloaded->version.empty()
                        ? fmt::format("Runner {} updated successfully.", id)
                        : fmt::format("Runner {} updated successfully to version {}.", id, downloaded->version));
    return ExitStatus{0};
}

}  // namespace kel::cli
