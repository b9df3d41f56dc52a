#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "base/error.hpp"

// Processes that kel started in an earlier run and finds again by the ID it recorded
// (runners, the background agent).
namespace kel {

// A process ID as recorded in a file, in the system's type; none when it is not positive
// or does not fit (a hand-edited file), which callers treat as a process that is not
// running rather than narrowing it into another process's ID.
std::optional<pid_t> RecordedPID(std::int64_t pid);

// Signals one process. A non-positive ID would reach whole process groups, so it is refused.
Status SignalProcess(pid_t pid, int sig);

// Whether a signal failed because the process no longer exists.
bool IsGone(const Error& error);

// Sends SIGTERM; "failed to send SIGTERM to process <pid>: …" when it cannot.
Status TerminateProcess(pid_t pid);

// Whether a process with this ID still runs. A zombie (exited, not yet reaped) does not
// count: where nothing reaps orphans it would otherwise look alive forever. Our own
// exited children are reaped on the way.
bool ProcessAlive(pid_t pid);

}  // namespace kel
