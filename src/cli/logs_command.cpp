#include "cli/handlers.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/paths.hpp"
#include "cli/runner_output.hpp"
#include "runner/lifecycle.hpp"
#include "runner/log_tail.hpp"

namespace kel::cli {

namespace {

// The log lives under the user's home directory; without one there is no log to show.
Result<std::string> LogFilePath(const runner::RegistryEntry& entry) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return Fail("failed to determine home directory: $HOME is not defined");
    return JoinPath({home, ".kel/runners", entry.plugin, entry.instanceId, "logs/runner.log"});
}

}  // namespace

CommandResult RunLogs(CommandContext& context) {
    using runner::FailureKind;
    const runner::RegistryManager registry = runner::RegistryManager::NewRegistryManager();
    auto entry = runner::FindInstance(registry, context.args.front());
    if (!entry) return ReportFailure(entry.error());
    const std::string id = GoQuote(entry->instanceId);

    auto path = LogFilePath(*entry);
    if (!path) return ReportFailure(FailureKind::FileSystem, path.error().message());
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0) {
        if (errno == ENOENT) return ReportFailure(FailureKind::BadInput, "log file not found for instance " + id);
        return ReportFailure(FailureKind::FileSystem,
                             "cannot access log file: " + Error::FromErrno(errno, "stat", *path).message());
    }
    const std::string noEntries = fmt::format("No log entries for instance {}.", id);
    if (info.st_size == 0) {
        PrintOutputLine(noEntries);
        return ExitStatus{0};
    }
    // One open for the last lines and for following, so no line written in between is lost.
    UniqueFd log(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    if (!log)
        return ReportFailure(FailureKind::FileSystem,
                             "failed to read log file: " + Error::FromErrno(errno, "open", *path).message());
    auto last = context.flags.logsFollow ? runner::ReadLastWholeLinesOf(log.get(), context.flags.logsLines)
                                         : runner::ReadLastNLinesOf(log.get(), context.flags.logsLines);
    if (!last) return ReportFailure(FailureKind::FileSystem, "failed to read log file: " + last.error().message());
    if (last->lines.empty()) {
        PrintOutputLine(noEntries);
        return ExitStatus{0};
    }
    std::string text;
    for (const std::string& line : last->lines) text.append(line).push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);

    if (context.flags.logsFollow) {
        // A failure while following goes to the entry point (usage text, status 1), unlike
        // the status-2 failures above: scripts that tail a log tell the two apart by it.
        if (auto followed = runner::FollowLogs(log.get(), last->end, stdout); !followed) return Fail(followed.error());
    }
    return ExitStatus{0};
}

}  // namespace kel::cli
