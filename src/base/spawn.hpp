#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/one_shot.hpp"

namespace kel {

struct SpawnOptions {
    // Descriptors for the child's standard streams; -1 means the null device.
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    bool newProcessGroup = false;                         // the child leads a process group of its own
    bool newSession = false;                              // the child leads a new session (implies its own group)
    bool searchPath = false;                              // look the program up on PATH
    std::string workingDir;                               // empty: inherit
    std::optional<std::vector<std::string>> environment;  // "KEY=value" entries; none: inherit
};

// Starts `program` with `argv` (argv[0] included) as a direct child and returns its
// process ID without waiting. Every descriptor other than the three standard ones
// is closed in the child as long as callers open theirs with O_CLOEXEC.
Result<pid_t> Spawn(const std::string& program, const std::vector<std::string>& argv, const SpawnOptions& options = {});

// A program that could not be started, as operators know it from Go tools:
// "exec: "<name>": <reason>", with the cause's error code kept.
Error ExecFailure(const std::string& name, const Error& cause);

struct CapturedRun {
    int exitCode = 0;    // -1 when ended by a signal
    int termSignal = 0;  // the signal that ended it, or 0
    std::string out;
    std::string err;
};

// Runs a program found on PATH to its end with standard input from the null device
// and captures both output streams.
Result<CapturedRun> RunCaptured(const std::vector<std::string>& argv);

// Reads two descriptors until both have ended, handing every chunk to `onData` together
// with the index (0 or 1) of the descriptor it came from, as it arrives.
void DrainBoth(int first, int second, const std::function<void(int, std::string_view)>& onData);

// Waits for a child and turns its wait status into exit code and signal.
Status WaitChild(pid_t pid, CapturedRun& into);

// Fires `exited` once the child has ended, from a thread of its own, without reaping it:
// until the caller reaps it, the process ID stays the child's, so a signal sent to it in
// the meantime can never reach another process that was given the same ID.
void WatchChildExit(pid_t pid, std::shared_ptr<OneShot> exited);

}  // namespace kel
