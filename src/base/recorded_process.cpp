/*
 * Decides whether a process known only by a recorded ID can be signalled and still counts as
 * running. ProcessAlive runs three checks in order: it reaps the process if it is our own exited
 * child, probes it with signal 0, and reads its state from /proc so that a zombie counts as gone.
 * SignalProcess and TerminateProcess refuse non-positive IDs before kill is ever called.
 */
#include "base/recorded_process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "base/files.hpp"

namespace kel {

namespace {

bool IsZombie(pid_t pid) {
    auto stat = ReadFile(fmt::format("/proc/{}/stat", pid));
    if (!stat) return false;
    // The state follows the command name, which is in parentheses and may itself hold spaces.
    const auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) return false;
    // For "123 (a b) S 1 …" the last ')' comes just before " S", so close + 2 lands on the state
    // letter; Z and X both mean the process has ended.
    const char state = (*stat)[close + 2];
    return state == 'Z' || state == 'X';
}

}  // namespace

std::optional<pid_t> RecordedPID(std::int64_t pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return static_cast<pid_t>(pid);
}

Status SignalProcess(pid_t pid, int sig) {
    if (pid <= 0) return Fail(Error("invalid process id", std::make_error_code(std::errc::invalid_argument)));
    if (::kill(pid, sig) != 0) return Fail(Error::FromErrno(errno, "kill"));
    return {};
}

bool IsGone(const Error& error) { return error.code() == std::errc::no_such_process; }

Status TerminateProcess(pid_t pid) {
    if (pid <= 0) return Fail(fmt::format("failed to find process {}: invalid process id", pid));
    if (auto sent = SignalProcess(pid, SIGTERM); !sent) {
        return Fail(sent.error().Wrap(fmt::format("failed to send SIGTERM to process {}", pid)));
    }
    return {};
}

bool ProcessAlive(pid_t pid) {
    if (pid <= 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    // EPERM means the process exists but belongs to someone else, so only ESRCH counts as gone.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    return !IsZombie(pid);
}

}  // namespace kel
