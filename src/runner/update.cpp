#include "runner/update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "runner/fs_errors.hpp"
#include "base/paths.hpp"
#include "runner/create.hpp"
#include "runner/instances.hpp"
#include "runner/layout.hpp"
#include "runner/lifecycle.hpp"

namespace kel::runner {

namespace {

Result<pid_t> StartRunner(const std::string& executable, const RegistryEntry& entry) {
    return StartRunnerProcess(executable, entry, ProcessManager());
}

// Brings the old runner back after an update was abandoned before the new executable was tried.
void RestartOldBinary(const std::string& executable, const RegistryEntry& entry, const RegistryManager& registry,
                      StepReport& steps) {
    steps.Progress(fmt::format("Attempting to restart runner {} with existing binary...", GoQuote(entry.instanceId)));
    auto pid = StartRunner(executable, entry);
    if (!pid) {
        steps.Warning(fmt::format("could not restart runner after aborting update: {}", pid.error().message()));
        steps.Note(fmt::format("Use 'kel start {}' to start it manually.", entry.instanceId));
        return;
    }
    if (auto updated = RecordRunner(registry, entry.instanceId, kStateRunning, *pid, WallTimeNow()); !updated) {
        steps.Warning(
            fmt::format("runner restarted (PID {}) but failed to update registry: {}", *pid, updated.error().message()));
    }
}

// The new executable would not start: put the old one back and start it again.
OperationError RollBack(const std::string& executable, const std::string& backup, const Error& startError,
                        RegistryEntry entry, const RegistryManager& registry, StepReport& steps) {
    const std::string id = GoQuote(entry.instanceId);
    steps.Warning(fmt::format("new binary failed to start: {}", startError.message()));
    steps.Note("Rolling back to previous binary...");
    if (std::rename(backup.c_str(), executable.c_str()) != 0) {
        steps.Problem(fmt::format("failed to restore backup: {}", Error::FromErrno(errno, "rename", backup).message()));
        steps.Note("The runner is in an inconsistent state. Backup is at: " + backup);
        return {FailureKind::Process, ""};
    }
    auto pid = StartRunner(executable, entry);
    if (!pid) {
        steps.Problem(fmt::format("failed to start restored binary: {}", pid.error().message()));
        steps.Note(fmt::format(
            "The previous binary has been restored but the runner is stopped. Use 'kel start {}' to start it manually.",
            entry.instanceId));
        entry.state = kStateStopped;
        entry.pid = 0;
    } else {
        steps.Progress(fmt::format("Rolled back and restarted runner {} with previous binary.", id));
        entry.state = kStateRunning;
        entry.pid = *pid;
    }
    // The old "version" stays: the old executable is the one in place.
    if (auto updated = RecordRunner(registry, entry.instanceId, entry.state, entry.pid, WallTimeNow()); !updated) {
        steps.Warning(fmt::format("failed to update registry after rollback: {}", updated.error().message()));
    }
    ::unlink(backup.c_str());
    return {FailureKind::Process, "update failed, rolled back to previous version"};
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

Outcome<UpdateOutcome> UpdateInstance(const RegistryManager& registry, const std::string& id, StepReport& steps) {
    // Held through the download too: an update and any other command on this instance
    // never interleave.
    auto locked = LockInstanceEntry(registry, id);
    if (!locked) return std::unexpected(locked.error());
    const RegistryEntry found = locked->entry;
    RegistryEntry entry = found;
    const std::string quoted = GoQuote(entry.instanceId);
    const std::string executable =
        entry.binaryPath.empty() ? JoinPath({GetInstanceDir("", entry.plugin, entry.instanceId), "binary"})
                                 : entry.binaryPath;
    const std::string backup = executable + ".bak";
    ClearInterruptedUpdate(executable, backup, entry.updatedAt);

    steps.Progress(fmt::format("Downloading latest version of {} for {}...", GoQuote(entry.plugin), entry.os));
    auto downloaded = DownloadExecutable(entry.os, entry.plugin);
    if (!downloaded) return std::unexpected(downloaded.error());
    const RemoveOnExit removeDownload(downloaded->path);
    if (!downloaded->version.empty() && downloaded->version == entry.version) {
        return UpdateOutcome{true, quoted, downloaded->version};
    }

    const bool wasRunning = entry.state == kStateRunning && entry.pid > 0;
    if (wasRunning) {
        steps.Progress(fmt::format("Stopping runner {} (PID {})...", quoted, entry.pid));
        auto graceful = StopInstanceRunner(entry, ProcessManager());
        if (!graceful) {
            return FailAs(FailureKind::Process,
                          fmt::format("failed to stop process {}: {}", entry.pid, graceful.error().message()));
        }
        if (!*graceful) steps.Warning(fmt::format("process {} did not stop gracefully, was force-killed", entry.pid));
    }

    if (auto copied = BackUpExecutable(executable, backup); !copied) {
        if (wasRunning) RestartOldBinary(executable, entry, registry, steps);
        return FailOnFiles(copied.error(), "backup binary", backup);
    }
    if (auto moved = MoveFile(downloaded->path, executable); !moved) {
        std::rename(backup.c_str(), executable.c_str());  // best effort: the old executable stays in place
        if (wasRunning) RestartOldBinary(executable, entry, registry, steps);
        return FailOnFiles(moved.error(), "replace binary", executable);
    }

    entry.state = kStateStopped;
    entry.pid = 0;
    if (wasRunning) {
        steps.Progress(fmt::format("Starting runner {} with previous configuration...", quoted));
        auto pid = StartRunner(executable, entry);
        if (!pid) return std::unexpected(RollBack(executable, backup, pid.error(), found, registry, steps));
        entry.state = kStateRunning;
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
    if (!updated) return FailOnFiles(updated.error(), "update registry for", entry.instanceId);
    // Only now: until the outcome is recorded, the backup is what the next update restores.
    ::unlink(backup.c_str());
    return UpdateOutcome{false, quoted, downloaded->version};
}

}  // namespace kel::runner
