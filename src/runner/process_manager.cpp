/*
 * Starts runner processes with their output going to a log file, stops them with SIGTERM and then
 * SIGKILL, and reads their CPU and memory use by running ps. Start spawns the executable in its
 * own process group, appending its stdout and stderr to the runner log in the given directory.
 * GracefulStop waits through the clock_ member, probing until a deadline. The ps readers ask for
 * header-less columns and parse each row. The batched reader drops rows and batches it cannot
 * read, while the single-process reader reports the failure.
 */
#include "runner/process_manager.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "base/kel_home.hpp"
#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/paths.hpp"
#include "base/recorded_process.hpp"
#include "base/spawn.hpp"
#include "base/strings.hpp"

namespace kel::runner {

namespace {

// strtod in the C locale, which kel never leaves: std::from_chars for doubles would link
// libm into every start-up for its rounding-mode fallback.
Result<double> ParseNumber(std::string_view field) {
    const std::string text(field);
    const size_t digits = text.starts_with('-') ? 1 : 0;  // no sign but a minus, no leading space
    // Only text that starts with a digit or '.' after at most one '-' reaches strtod. This shuts
    // out the leading spaces, '+', "inf" and "nan" that strtod would accept. For example, "12.5"
    // gives 12.5, while " 3" and "+3" fail.
    const bool plainStart =
        text.size() > digits && (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.');
    char* end = nullptr;
    // strtod sets errno only on error, so it is cleared first. An out-of-range value then fails,
    // as does any field with trailing text such as "1.5%".
    errno = 0;
    const double value = plainStart ? std::strtod(text.c_str(), &end) : 0;
    if (!plainStart || errno != 0 || end != text.c_str() + text.size()) return Fail("invalid number " + GoQuote(field));
    return value;
}

}  // namespace

Result<pid_t> ProcessManager::Start(const std::string& executable, const std::vector<std::string>& args,
                                    const std::string& logDir) const {
    if (auto made = MakeDirs(logDir, 0755); !made) return Fail(made.error().Wrap("failed to create log directory"));
    const std::string logPath = JoinPath({logDir, kRunnerLogName});
    // The log is opened for appending, so every start of the runner adds to the same file.
    UniqueFd log(::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!log) return Fail(Error::FromErrno(errno, "open", logPath).Wrap("failed to open log file"));

    // argv[0] is the executable path itself, followed by the given arguments.
    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions options;
    options.stdoutFd = log.get();
    options.stderrFd = log.get();
    // In a separate process group, the runner does not receive signals the terminal sends to the
    // command's group, such as Ctrl-C.
    options.newProcessGroup = true;
    auto pid = Spawn(executable, argv, options);
    if (!pid) return Fail(pid.error().Wrap("failed to start process"));
    return *pid;
}

Status ProcessManager::Stop(pid_t pid) const { return TerminateProcess(pid); }

Result<bool> ProcessManager::GracefulStop(pid_t pid, std::chrono::milliseconds timeout) const {
    // Rejected before signalling, because a process ID of 0 or below would name a process group
    // for kill rather than one process.
    if (pid <= 0) return Fail(fmt::format("failed to find process {}: invalid process id", pid));
    if (auto sent = SignalProcess(pid, SIGTERM); !sent) {
        // A process that is already gone counts as stopped gracefully.
        if (IsGone(sent.error())) return true;
        return Fail(sent.error().Wrap(fmt::format("failed to send SIGTERM to process {}", pid)));
    }
    const auto deadline = clock_->Now() + timeout;
    // Each sleep comes before its probe, so the last probe can fall slightly after the deadline.
    while (clock_->Now() < deadline) {
        clock_->SleepFor(kProbeInterval);
        if (!ProcessAlive(pid)) return true;
    }
    if (auto killed = SignalProcess(pid, SIGKILL); !killed) {
        // A process that exited between the last probe and SIGKILL still counts as a graceful
        // stop.
        if (IsGone(killed.error())) return true;
        return Fail(killed.error().Wrap(fmt::format("failed to send SIGKILL to process {}", pid)));
    }
    return false;
}

Result<ResourceUsage> ParsePsUsage(pid_t pid, std::string_view output) {
    const std::vector<std::string> fields = SplitFields(output);
    // The fields are pcpu and rss; any further fields are ignored. ps reports rss in kilobytes, so
    // dividing by 1024 gives megabytes. For example, "3.2 20480" gives CPU 3.2 and memory 20.0.
    if (fields.size() < 2) return Fail(fmt::format("unexpected ps output for process {}: {}", pid, GoQuote(output)));
    auto cpuValue = ParseNumber(fields[0]);
    if (!cpuValue) return Fail(cpuValue.error().Wrap(fmt::format("failed to parse CPU usage for process {}", pid)));
    auto rssValue = ParseNumber(fields[1]);
    if (!rssValue) return Fail(rssValue.error().Wrap(fmt::format("failed to parse memory usage for process {}", pid)));
    return ResourceUsage{*cpuValue, *rssValue / 1024.0};
}

std::map<pid_t, ResourceUsage> ParsePsRows(std::string_view output) {
    std::map<pid_t, ResourceUsage> usages;
    // Each row begins with its PID. For example, " 123 0.5 2048" maps 123 to CPU 0.5 and memory
    // 2.0. Blank rows and rows whose usage does not parse are skipped.
    for (std::string_view line : SplitLines(output)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        line.remove_prefix(start);
        const auto end = std::min(line.find_first_of(" \t"), line.size());
        pid_t pid = 0;
        // from_chars takes no sign or space, and the parse must stop exactly at the field's end. A
        // field such as "12a", or a PID of 0 or below, drops the row.
        const auto [stop, error] = std::from_chars(line.data(), line.data() + end, pid);
        if (error != std::errc() || stop != line.data() + end || pid <= 0) continue;
        if (auto usage = ParsePsUsage(pid, line.substr(end))) usages.emplace(pid, *usage);
    }
    return usages;
}

std::map<pid_t, ResourceUsage> ProcessManager::GetResourceUsages(const std::vector<pid_t>& pids) const {
    std::map<pid_t, ResourceUsage> usages;
    // PIDs go to ps kPsBatch at a time, joined by commas. A run that fails or exits non-zero drops
    // its whole batch, and PIDs missing from the map have no usage.
    for (std::size_t from = 0; from < pids.size(); from += kPsBatch) {
        std::string list;
        for (std::size_t i = from; i < std::min(pids.size(), from + kPsBatch); ++i) {
            if (!list.empty()) list += ',';
            list += std::to_string(pids[i]);
        }
        auto run = RunCaptured({"ps", "-p", list, "-o", "pid=,pcpu=,rss="});
        if (!run || run->exitCode != 0) continue;
        // On a duplicate PID, merge keeps the value already in the map.
        usages.merge(ParsePsRows(run->out));
    }
    return usages;
}

Result<ResourceUsage> ProcessManager::GetResourceUsage(pid_t pid) const {
    const std::string context = fmt::format("failed to get resource usage for process {}", pid);
    auto run = RunCaptured({"ps", "-p", std::to_string(pid), "-o", "pcpu=,rss="});
    if (!run) return Fail(run.error().Wrap(context));
    if (run->exitCode != 0) {
        // A negative exit code means ps was ended by a signal, so the signal number is reported
        // instead of an exit status.
        const std::string reason = run->exitCode < 0 ? fmt::format("signal: {}", run->termSignal)
                                                     : fmt::format("exit status {}", run->exitCode);
        return Fail(Error(reason).Wrap(context));
    }
    return ParsePsUsage(pid, run->out);
}

}  // namespace kel::runner
