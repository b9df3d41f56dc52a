#pragma once

// Runs kel under strace to list the calls that change files, then again with one of those
// calls killed or failed, so a test can look at what each fault leaves on disk.
#include <string>
#include <vector>

#include "support/run_kel.hpp"

namespace kel::test {

enum class Fault { Kill, NoSpace, IoError };
inline constexpr Fault kAllFaults[] = {Fault::Kill, Fault::NoSpace, Fault::IoError};
std::string FaultName(Fault fault);

// One call that writes: the `ordinal`-th call of `syscall` by its thread, as strace counts
// for `when=`.
struct WriteCall {
    std::string syscall;
    int ordinal = 0;
    std::string line;  // as strace printed it, for reports
    // Made by kel's main thread on a file (not a pipe, socket or event counter): where an
    // error from the disk can happen, and where it stays the only one injected when other
    // threads make as many calls.
    bool mainThreadFileCall = false;
};

struct TraceMode {
    // Follow kel's own threads (and the children it starts) for kills. Off for commands
    // that start runners: strace would wait for them to end. Errors are injected in the
    // main thread alone either way: strace counts calls per thread, and an error on another
    // thread's wake-up counter is no fault a disk can cause.
    bool followThreads = false;
};

// Kel is given this long under strace before it counts as hung.
inline constexpr int kFaultRunSeconds = 60;
inline constexpr int kHungStatus = 124;  // what timeout(1) reports

// The calls of one run that create, write, sync, rename, remove or re-mode files.
std::vector<WriteCall> ListWriteCalls(const std::vector<std::string>& args, const KelOptions& options, TraceMode mode);

// Runs kel with `call` killed by SIGKILL or failed with ENOSPC or EIO (only calls marked
// mainThreadFileCall take errors).
KelRun RunWithFault(const std::vector<std::string>& args, const KelOptions& options, const WriteCall& call, Fault fault,
                    TraceMode mode);

// The calls a run tries: all of them when KEL_FAULTS=all (scripts/faults), otherwise a few
// spread over the command's life (the suite's slice), `offset` shifting which ones.
std::vector<WriteCall> SampleCalls(const std::vector<WriteCall>& calls, Fault fault, std::size_t offset);

// Whether strace can trace and inject here (it needs ptrace).
bool StraceUsable();

}  // namespace kel::test
