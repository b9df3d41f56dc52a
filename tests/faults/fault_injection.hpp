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
};

struct TraceMode {
    // Follow kel's own threads (and the children it starts). Off for commands that start
    // runners: strace would wait for them to end.
    bool followThreads = false;
};

// The calls of one run that create, write, sync, rename, remove or re-mode files.
std::vector<WriteCall> ListWriteCalls(const std::vector<std::string>& args, const KelOptions& options, TraceMode mode);

// Runs kel with `call` killed by SIGKILL or failed with ENOSPC or EIO.
KelRun RunWithFault(const std::vector<std::string>& args, const KelOptions& options, const WriteCall& call, Fault fault,
                    TraceMode mode);

// The calls a run tries: all of them when KEL_FAULTS=all (scripts/faults), otherwise a few
// spread over the command's life (the suite's slice), `offset` shifting which ones.
std::vector<WriteCall> SampleCalls(const std::vector<WriteCall>& calls, std::size_t offset);

// Whether strace can trace and inject here (it needs ptrace).
bool StraceUsable();

}  // namespace kel::test
