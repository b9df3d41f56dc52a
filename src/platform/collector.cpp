#include "platform/collector.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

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

constexpr std::size_t kRunnerLogLines = 2000;
constexpr std::size_t kFirstLineLimit = 64 * 1024;

// The first non-blank line of a file, trimmed, looked for in its first 64 KiB only: a
// failed command's output may be huge.
std::string firstLineOfFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return "";
    std::string head(kFirstLineLimit, '\0');
    const ssize_t got = ::pread(fd.get(), head.data(), head.size(), 0);
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return TrimSpace(firstLine(TrimSpace(head)));
}

// Where the last `lines` lines of the file start: after the (lines+1)th line feed from
// the end, or 0 when there are not that many. Read backwards, so the time does not grow
// with the file.
Result<off_t> tailStart(int fd, std::size_t lines) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Fail(Error::fromErrno(errno, "stat"));
    off_t end = info.st_size;
    std::size_t seen = 0;
    char buffer[65536];
    while (end > 0) {
        const off_t begin = std::max<off_t>(0, end - static_cast<off_t>(sizeof buffer));
        const ssize_t got = ::pread(fd, buffer, static_cast<std::size_t>(end - begin), begin);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Fail(Error::fromErrno(errno, "read"));
        }
        for (ssize_t i = got - 1; i >= 0; --i) {
            if (buffer[i] == '\n' && ++seen == lines + 1) return begin + i + 1;
        }
        end = begin;
    }
    return 0;
}

// Everything of `from` after `offset`, written to `to`.
Status copyFrom(int from, const std::string& path, off_t offset, int to) {
    if (::lseek(from, offset, SEEK_SET) != offset) return Fail(Error::fromErrno(errno, "seek", path));
    return ReadChunks(from, path, 64 * 1024, [&](std::string_view chunk) -> Status {
        if (const int err = WriteAll(to, chunk); err != 0) return Fail(Error::fromErrno(err, "write"));
        return {};
    });
}

// "<plugin>-<instance>" for "<plugin>/<instance>/logs/runner.log".
std::string bundleName(const std::string& relative) {
    const auto slash = relative.find('/');
    if (slash != std::string::npos) {
        const auto next = relative.find('/', slash + 1);
        return relative.substr(0, slash) + "-" +
               relative.substr(slash + 1, next == std::string::npos ? next : next - slash - 1);
    }
    std::string name = relative.ends_with(".log") ? relative.substr(0, relative.size() - 4) : relative;
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

}  // namespace

std::string firstLine(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

Collector::Collector(Execer& execer, std::string stagingDir, std::string runnersDir)
    : execer_(execer), stagingDir_(std::move(stagingDir)), runnersDir_(std::move(runnersDir)) {}

void Collector::record(const std::string& name, const std::string& status, const std::string& error, std::int64_t bytes,
                       Clock::duration elapsed) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
    rows_.push_back({name, status, error, bytes, FormatDuration(millis)});
}

std::string Collector::stagedPath(const std::string& archivePath) const { return JoinPath({stagingDir_, archivePath}); }

Result<int> Collector::createStaged(const std::string& archivePath) {
    const std::string path = stagedPath(archivePath);
    if (auto made = MakeDirs(DirName(path), 0755); !made) return Fail(made.error().wrap("stage " + archivePath));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(Error::fromErrno(errno, "open", path).wrap("stage " + archivePath));
    return fd;
}

Status Collector::add(const std::string& archivePath, std::string_view bytes) {
    auto fd = createStaged(archivePath);
    if (!fd) return Fail(fd.error());
    UniqueFd file(*fd);
    if (const int err = WriteAll(file.get(), bytes); err != 0) {
        return Fail(Error::fromErrno(err, "write", stagedPath(archivePath)).wrap("stage " + archivePath));
    }
    return {};
}

void Collector::runCommand(const std::string& name, const std::string& archivePath, const std::string& dir,
                           const std::string& program, const std::vector<std::string>& args) {
    const auto started = Clock::now();
    auto fd = createStaged(archivePath);
    if (!fd) {
        record(name, "failed", fd.error().message(), 0, Clock::now() - started);
        return;
    }
    UniqueFd file(*fd);
    const std::string path = stagedPath(archivePath);
    if (const auto failed = execer_.OutputToFile(dir, program, args, file.get())) {
        file.reset();
        std::string reason = firstLineOfFile(path);
        if (reason.empty()) reason = firstLine(failed->message());
        ::unlink(path.c_str());  // a failed command's output stays out of the bundle
        record(name, "failed", reason, 0, Clock::now() - started);
        return;
    }
    struct stat info {};
    const std::int64_t bytes = ::fstat(file.get(), &info) == 0 ? info.st_size : 0;
    record(name, "ok", "", bytes, Clock::now() - started);
}

void Collector::collectInspect(const std::string& installDir) {
    const auto started = Clock::now();
    const CapturedOutput listing = execer_.CombinedOutput(installDir, "docker", {"compose", "ps", "-aq"});
    if (listing.error) {
        record("docker/inspect", "skipped", "compose ps -aq: " + firstLine(listing.error->message()), 0,
               Clock::now() - started);
        return;
    }
    std::vector<std::string> ids{"inspect"};
    for (auto& id : SplitFields(listing.output)) ids.push_back(std::move(id));
    if (ids.size() == 1) {
        record("docker/inspect", "skipped", "no containers found", 0, Clock::now() - started);
        return;
    }
    runCommand("docker/inspect", "docker/inspect.json", "", "docker", ids);
}

void Collector::copyFile(const std::string& name, const std::string& archivePath, const std::string& sourcePath,
                         Links links) {
    const auto started = Clock::now();
    UniqueFd source(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0)));
    if (!source) {
        const std::string reason = links == Links::Refuse && errno == ELOOP
                                       ? sourcePath + " is a symbolic link, not read"
                                       : firstLine(Error::fromErrno(errno, "open", sourcePath).message());
        record(name, "skipped", reason, 0, Clock::now() - started);
        return;
    }
    auto fd = createStaged(archivePath);
    if (!fd) {
        record(name, "failed", fd.error().message(), 0, Clock::now() - started);
        return;
    }
    UniqueFd staged(*fd);
    if (auto copied = copyFrom(source.get(), sourcePath, 0, staged.get()); !copied) {
        record(name, "failed", copied.error().wrap("stage " + archivePath).message(), 0, Clock::now() - started);
        return;
    }
    struct stat info {};
    record(name, "ok", "", ::fstat(staged.get(), &info) == 0 ? info.st_size : 0, Clock::now() - started);
}

void Collector::collectConfigs(const std::string& installDir) {
    const auto started = Clock::now();
    if (auto pairs = EnvReadAll(EnvPath(installDir)); !pairs) {
        record("config/env", "failed", "read .env: " + firstLine(pairs.error().message()), 0, Clock::now() - started);
    } else {
        std::string text;
        for (const auto& pair : *pairs) {
            text += pair.Key + "=" + (IsSecretKey(pair.Key) ? MaskValue(pair.Value) : pair.Value) + "\n";
        }
        if (auto staged = add("config/env.txt", text); !staged) {
            record("config/env", "failed", staged.error().message(), 0, Clock::now() - started);
        } else {
            record("config/env", "ok", "", static_cast<std::int64_t>(text.size()), Clock::now() - started);
        }
    }
    copyFile("config/state", "config/state.json", statePath(installDir), Links::Refuse);
    copyFile("config/services.yaml", "config/services.yaml", JoinPath({installDir, "services.yaml"}), Links::Refuse);
    copyFile("config/docker-compose.yaml", "config/docker-compose.yaml", JoinPath({installDir, "docker-compose.yaml"}),
             Links::Refuse);
}

void Collector::collectRunnerLogs() {
    const auto started = Clock::now();
    std::error_code error;
    if (!fs::is_directory(runnersDir_, error)) {
        record("runners", "skipped", "no runners dir", 0, Clock::now() - started);
        return;
    }
    // Lexical order; a later log with the same bundle name replaces an earlier one.
    std::vector<std::string> logs;
    fs::recursive_directory_iterator walk(runnersDir_, fs::directory_options::skip_permission_denied, error), end;
    if (error) {
        record("runners", "failed", firstLine(error.message()), 0, Clock::now() - started);
        return;
    }
    for (; walk != end; walk.increment(error)) {
        if (error) {
            error.clear();
            continue;
        }
        if (walk->path().filename() != "runner.log") continue;
        std::error_code typeError;
        if (walk->is_symlink(typeError)) {
            const std::string relative = walk->path().lexically_relative(runnersDir_).generic_string();
            record("runners/" + relative, "skipped", walk->path().string() + " is a symbolic link, not read", 0,
                   Clock::now() - started);
        } else if (walk->is_regular_file(typeError)) {
            logs.push_back(walk->path().string());
        }
    }
    std::sort(logs.begin(), logs.end());
    std::map<std::string, bool> staged;
    for (const auto& path : logs) {
        const std::string relative = fs::path(path).lexically_relative(runnersDir_).generic_string();
        const std::string archivePath = "runners/" + bundleName(relative) + ".log";
        UniqueFd log(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));  // not a link put there since
        if (!log) continue;
        auto start = tailStart(log.get(), kRunnerLogLines);
        if (!start) continue;
        auto fd = createStaged(archivePath);
        if (!fd) continue;
        UniqueFd out(*fd);
        if (copyFrom(log.get(), path, *start, out.get())) {
            staged[archivePath] = true;
        } else if (!staged.contains(archivePath)) {
            ::unlink(stagedPath(archivePath).c_str());
        }
    }
    if (staged.empty()) {
        record("runners", "skipped", "no runner logs found", 0, Clock::now() - started);
    } else {
        record("runners", "ok", std::to_string(staged.size()) + " file(s)", 0, Clock::now() - started);
    }
}

}  // namespace kel::platform
