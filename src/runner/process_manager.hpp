#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/recorded_process.hpp"

namespace kel::runner {

struct ResourceUsage {
    double cpuPct = 0;    // as ps reports it: CPU time over time since start
    double memoryMB = 0;  // resident set size in MiB
};

// Starts runner processes that outlive kel, stops them and measures them. It keeps
// nothing between calls: later kel runs find a runner again by its process ID. The seam
// for runner processes: a test may derive from it to script what the system does.
class ProcessManager {
public:
    static constexpr std::chrono::milliseconds kProbeInterval{500};

    // The clock paces the graceful stop's probes.
    explicit ProcessManager(Clock& clock = SystemClock()) : clock_(&clock) {}
    virtual ~ProcessManager() = default;

    // Starts the executable in a process group of its own, standard input from the null
    // device and both output streams appended to `<logDir>/runner.log`. Returns its PID.
    virtual Result<pid_t> Start(const std::string& executable, const std::vector<std::string>& args,
                                const std::string& logDir) const;

    // Sends SIGTERM and returns at once.
    virtual Status Stop(pid_t pid) const;

    // Sends SIGTERM, waits up to `timeout` for the process to go, then kills it.
    // True when it went by itself (or was already gone), false when it had to be killed.
    virtual Result<bool> GracefulStop(pid_t pid, std::chrono::milliseconds timeout) const;

    virtual Result<ResourceUsage> GetResourceUsage(pid_t pid) const;

    // Measures many processes with one ps run per kPsBatch of them, as GetResourceUsage
    // measures one. A process ps does not list (gone, or a row that does not read) is
    // absent from the result; so is every process of a ps run that failed.
    virtual std::map<pid_t, ResourceUsage> GetResourceUsages(const std::vector<pid_t>& pids) const;
    static constexpr std::size_t kPsBatch = 1000;  // keeps each command line a few KiB long

private:
    Clock* clock_;
};

// Parses the `pcpu= rss=` output of ps.
Result<ResourceUsage> ParsePsUsage(pid_t pid, std::string_view output);
// Parses the `pid= pcpu= rss=` rows of ps, each as ParsePsUsage reads one; rows that do
// not read are left out.
std::map<pid_t, ResourceUsage> ParsePsRows(std::string_view output);

}  // namespace kel::runner
