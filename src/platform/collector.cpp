/*
 * Stages the sources of a diagnostics bundle and keeps one CollectSource row per attempt. Each row
 * holds a name, a status of ok, failed or skipped, an error line, a byte count and the elapsed
 * time. CreateStaged creates parent directories and a truncated file under the staging directory.
 * RunCommand, CopyFile, CollectConfigs and CollectRunnerLogs all write through it and record
 * failures instead of returning them. Collect reads the rows afterwards for the manifest and the
 * summary.
 */
#include "platform/collector.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include "base/kel_home.hpp"
#include "base/duration.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"
#include "platform/env_file.hpp"
#include "platform/state.hpp"

namespace kel::platform {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each runner log contributes at most its last 2000 lines.
constexpr std::size_t kRunnerLogLines = 2000;
constexpr std::size_t kFirstLineLimit = 64 * 1024;

// The first non-blank line of a file, trimmed, looked for in its first 64 KiB only: a
// failed command's output may be huge.
std::string FirstLineOfFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return "";
    std::string head(kFirstLineLimit, '\0');
    // A single read; a failed read (-1) leaves the head empty and the result "".
    const ssize_t got = ::pread(fd.get(), head.data(), head.size(), 0);
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // The inner trim skips leading blank lines, and the outer one trims the found line. Example:
    // "\n  error: x \nmore" gives "error: x".
    return TrimSpace(FirstLine(TrimSpace(head)));
}

// Where the last `lines` lines of the file start: after the (lines+1)th line feed from
// the end, or 0 when there are not that many. Read backwards, so the time does not grow
// with the file.
Result<off_t> TailStart(int fd, std::size_t lines) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Fail(Error::FromErrno(errno, "stat"));
    off_t end = info.st_size;
    std::size_t seen = 0;
    char buffer[65536];
    while (end > 0) {
        // Chunks are read from the end backwards, and the first read may be shorter because
        // `begin` stops at 0.
        const off_t begin = std::max<off_t>(0, end - static_cast<off_t>(sizeof buffer));
        const ssize_t got = ::pread(fd, buffer, static_cast<std::size_t>(end - begin), begin);
        if (got < 0) {
            // `end` is unchanged, so an interrupted read retries the same chunk.
            if (errno == EINTR) continue;
            return Fail(Error::FromErrno(errno, "read"));
        }
        for (ssize_t i = got - 1; i >= 0; --i) {
            // The final line feed counts as one, hence lines + 1. Example with lines = 2 and
            // "a\nb\nc\n": the feeds at offsets 5, 3 and 1 are seen, so the result is 2, keeping
            // "b\nc\n".
            if (buffer[i] == '\n' && ++seen == lines + 1) return begin + i + 1;
        }
        end = begin;
    }
    return 0;
}

// Everything of `from` after `offset`, written to `to`.
Status CopyFrom(int from, const std::string& path, off_t offset, int to) {
    // lseek returns the new offset, so any other value means the seek failed.
    if (::lseek(from, offset, SEEK_SET) != offset) return Fail(Error::FromErrno(errno, "seek", path));
    return ReadChunks(from, path, 64 * 1024, [&](std::string_view chunk) -> Status {
        if (const int err = WriteAll(to, chunk); err != 0) return Fail(Error::FromErrno(err, "write"));
        return {};
    });
}

// "<plugin>-<instance>" for "<plugin>/<instance>/logs/runner.log".
std::string BundleName(const std::string& relative) {
    const auto slash = relative.find('/');
    if (slash != std::string::npos) {
        // Example: "foo/i1/logs/runner.log" gives "foo-i1", and "foo/runner.log" gives
        // "foo-runner.log".
        const auto next = relative.find('/', slash + 1);
        return relative.substr(0, slash) + "-" +
               relative.substr(slash + 1, next == std::string::npos ? next : next - slash - 1);
    }
    // A path without a slash only loses a ".log" suffix, so "runner.log" gives "runner".
    std::string name = relative.ends_with(".log") ? relative.substr(0, relative.size() - 4) : relative;
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

}  // namespace

// Text without a line feed is returned whole.
std::string FirstLine(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

Collector::Collector(Execer& execer, std::string stagingDir, std::string runnersDir)
    : execer_(execer), stagingDir_(std::move(stagingDir)), runnersDir_(std::move(runnersDir)) {}

void Collector::Record(const std::string& name, const std::string& status, const std::string& error, std::int64_t bytes,
                       Clock::duration elapsed) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
    rows_.push_back({name, status, error, bytes, FormatDuration(millis)});
}

std::string Collector::StagedPath(const std::string& archivePath) const { return JoinPath({stagingDir_, archivePath}); }

Result<int> Collector::CreateStaged(const std::string& archivePath) {
    const std::string path = StagedPath(archivePath);
    if (auto made = MakeDirs(DirName(path), 0755); !made) return Fail(made.error().Wrap("stage " + archivePath));
    // O_TRUNC means staging the same archive path twice keeps only the second content.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(Error::FromErrno(errno, "open", path).Wrap("stage " + archivePath));
    return fd;
}

Status Collector::Add(const std::string& archivePath, std::string_view bytes) {
    auto fd = CreateStaged(archivePath);
    if (!fd) return Fail(fd.error());
    UniqueFd file(*fd);
    if (const int err = WriteAll(file.get(), bytes); err != 0) {
        return Fail(Error::FromErrno(err, "write", StagedPath(archivePath)).Wrap("stage " + archivePath));
    }
    return {};
}

void Collector::RunCommand(const std::string& name, const std::string& archivePath, const std::string& dir,
                           const std::string& program, const std::vector<std::string>& args) {
    const auto started = Clock::now();
    auto fd = CreateStaged(archivePath);
    if (!fd) {
        Record(name, "failed", fd.error().message(), 0, Clock::now() - started);
        return;
    }
    UniqueFd file(*fd);
    const std::string path = StagedPath(archivePath);
    // A value from OutputToFile means the command failed; output already written to the file is
    // read back below.
    if (const auto failed = execer_.OutputToFile(dir, program, args, file.get())) {
        // Closes the file before it is read back and unlinked.
        file.reset();
        // The command's own first output line is preferred over the exec error, since it usually
        // says why.
        std::string reason = FirstLineOfFile(path);
        if (reason.empty()) reason = FirstLine(failed->message());
        ::unlink(path.c_str());  // a failed command's output stays out of the bundle
        Record(name, "failed", reason, 0, Clock::now() - started);
        return;
    }
    struct stat info {};
    // fstat on the still-open descriptor gives the size of what the command wrote.
    const std::int64_t bytes = ::fstat(file.get(), &info) == 0 ? info.st_size : 0;
    Record(name, "ok", "", bytes, Clock::now() - started);
}

void Collector::CollectInspect(const std::string& installDir) {
    const auto started = Clock::now();
    const CapturedOutput listing = execer_.CombinedOutput(installDir, "docker", {"compose", "ps", "-aq"});
    if (listing.error) {
        Record("docker/inspect", "skipped", "compose ps -aq: " + FirstLine(listing.error->message()), 0,
               Clock::now() - started);
        return;
    }
    // The first element becomes docker's subcommand, so a size of 1 means compose ps listed no
    // containers.
    std::vector<std::string> ids{"inspect"};
    for (auto& id : SplitFields(listing.output)) ids.push_back(std::move(id));
    if (ids.size() == 1) {
        Record("docker/inspect", "skipped", "no containers found", 0, Clock::now() - started);
        return;
    }
    RunCommand("docker/inspect", "docker/inspect.json", "", "docker", ids);
}

void Collector::CopyFile(const std::string& name, const std::string& archivePath, const std::string& sourcePath,
                         Links links) {
    const auto started = Clock::now();
    // O_NOFOLLOW only under Links::Refuse; opening a final symbolic link then fails with ELOOP.
    UniqueFd source(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0)));
    if (!source) {
        const std::string reason = links == Links::Refuse && errno == ELOOP
                                       ? sourcePath + " is a symbolic link, not read"
                                       : FirstLine(Error::FromErrno(errno, "open", sourcePath).message());
        // A source that cannot be opened is "skipped"; only staging or copy errors count as
        // "failed".
        Record(name, "skipped", reason, 0, Clock::now() - started);
        return;
    }
    auto fd = CreateStaged(archivePath);
    if (!fd) {
        Record(name, "failed", fd.error().message(), 0, Clock::now() - started);
        return;
    }
    UniqueFd staged(*fd);
    if (auto copied = CopyFrom(source.get(), sourcePath, 0, staged.get()); !copied) {
        Record(name, "failed", copied.error().Wrap("stage " + archivePath).message(), 0, Clock::now() - started);
        return;
    }
    struct stat info {};
    Record(name, "ok", "", ::fstat(staged.get(), &info) == 0 ? info.st_size : 0, Clock::now() - started);
}

void Collector::CollectConfigs(const std::string& installDir) {
    const auto started = Clock::now();
    // A .env read failure is recorded, and the copies below still run.
    if (auto pairs = EnvReadAll(EnvPath(installDir)); !pairs) {
        Record("config/env", "failed", "read .env: " + FirstLine(pairs.error().message()), 0, Clock::now() - started);
    } else {
        std::string text;
        for (const auto& pair : *pairs) {
            // One KEY=VALUE line per pair; values of secret keys pass through MaskValue before
            // staging.
            text += pair.key + "=" + (IsSecretKey(pair.key) ? MaskValue(pair.value) : pair.value) + "\n";
        }
        if (auto staged = Add("config/env.txt", text); !staged) {
            Record("config/env", "failed", staged.error().message(), 0, Clock::now() - started);
        } else {
            Record("config/env", "ok", "", static_cast<std::int64_t>(text.size()), Clock::now() - started);
        }
    }
    // The install's own files refuse symbolic links, so a link placed there cannot pull another
    // file into the bundle.
    CopyFile("config/state", "config/state.json", StatePath(installDir), Links::Refuse);
    CopyFile("config/services.yaml", "config/services.yaml", JoinPath({installDir, "services.yaml"}), Links::Refuse);
    CopyFile("config/docker-compose.yaml", "config/docker-compose.yaml", JoinPath({installDir, "docker-compose.yaml"}),
             Links::Refuse);
}

void Collector::CollectRunnerLogs() {
    const auto started = Clock::now();
    std::error_code error;
    // A missing runners directory gives a single skipped row.
    if (!fs::is_directory(runnersDir_, error)) {
        Record("runners", "skipped", "no runners dir", 0, Clock::now() - started);
        return;
    }
    // Lexical order; a later log with the same bundle name replaces an earlier one.
    std::vector<std::string> logs;
    // Unreadable subdirectories are passed over instead of ending the walk.
    fs::recursive_directory_iterator walk(runnersDir_, fs::directory_options::skip_permission_denied, error), end;
    if (error) {
        Record("runners", "failed", FirstLine(error.message()), 0, Clock::now() - started);
        return;
    }
    for (; walk != end; walk.increment(error)) {
        // A failed step is cleared and the walk goes on, so one bad entry does not drop the other
        // logs.
        if (error) {
            error.clear();
            continue;
        }
        if (walk->path().filename() != kRunnerLogName) continue;
        std::error_code typeError;
        // Each linked log gets its own skipped row.
        if (walk->is_symlink(typeError)) {
            const std::string relative = walk->path().lexically_relative(runnersDir_).generic_string();
            Record("runners/" + relative, "skipped", walk->path().string() + " is a symbolic link, not read", 0,
                   Clock::now() - started);
        } else if (walk->is_regular_file(typeError)) {
            logs.push_back(walk->path().string());
        }
    }
    // Example: "a/b/logs/runner.log" and "a/b/old/runner.log" both map to "runners/a-b.log", and
    // the later path in sorted order wins.
    std::sort(logs.begin(), logs.end());
    std::map<std::string, bool> staged;
    for (const auto& path : logs) {
        const std::string relative = fs::path(path).lexically_relative(runnersDir_).generic_string();
        const std::string archivePath = "runners/" + BundleName(relative) + ".log";
        UniqueFd log(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));  // not a link put there since
        // Per-file open, tail and staging failures add no row; such a file is simply missing from
        // the count.
        if (!log) continue;
        auto start = TailStart(log.get(), kRunnerLogLines);
        if (!start) continue;
        auto fd = CreateStaged(archivePath);
        if (!fd) continue;
        UniqueFd out(*fd);
        // A failed copy's partial file is removed only when no earlier log already staged that
        // archive path.
        if (CopyFrom(log.get(), path, *start, out.get())) {
            staged[archivePath] = true;
        } else if (!staged.contains(archivePath)) {
            ::unlink(StagedPath(archivePath).c_str());
        }
    }
    if (staged.empty()) {
        Record("runners", "skipped", "no runner logs found", 0, Clock::now() - started);
    } else {
        // One summary row for all runner logs; its bytes stay 0 and the file count goes in the
        // error text.
        Record("runners", "ok", std::to_string(staged.size()) + " file(s)", 0, Clock::now() - started);
    }
}

}  // namespace kel::platform
