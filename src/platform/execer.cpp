/*
 * Runs external programs in three modes: output captured into a string, output written to a given
 * descriptor, and output relayed live while its end is kept for the error text. Each mode starts
 * the child through Start, closes or passes on the pipe ends, reads until end of file, then waits
 * for the child and turns its exit into an error with ExitError. LookPath searches PATH for an
 * executable regular file without starting anything.
 */
#include "platform/execer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/spawn.hpp"

namespace kel::platform {

namespace {

// A negative exit code is read as death by a signal and reported with the signal number. For
// example, exit code 2 gives "exit status 2".
std::optional<Error> ExitError(const CapturedRun& run) {
    if (run.exitCode == 0) return std::nullopt;
    if (run.exitCode < 0) return Error(fmt::format("signal: {}", run.termSignal));
    return Error(fmt::format("exit status {}", run.exitCode));
}

// Starts `name` (found on PATH) in `dir` with both output streams on the given descriptors.
Result<pid_t> Start(const std::string& dir, const std::string& name, const std::vector<std::string>& args, int out,
                    int err) {
    SpawnOptions options;
    options.stdoutFd = out;
    options.stderrFd = err;
    options.searchPath = true;
    options.workingDir = dir;
    // The program name goes first as argv[0], followed by the arguments.
    std::vector<std::string> argv{name};
    argv.insert(argv.end(), args.begin(), args.end());
    auto pid = Spawn(name, argv, options);
    if (!pid) return Fail(ExecFailure(name, pid.error()));
    return pid;
}

}  // namespace

CapturedOutput RealExecer::CombinedOutput(const std::string& dir, const std::string& name,
                                          const std::vector<std::string>& args) {
    auto pipe = Pipe();
    if (!pipe) return {"", pipe.error()};
    auto pid = Start(dir, name, args, pipe->write.get(), pipe->write.get());
    if (!pid) return {"", pid.error()};
    // The parent's copy of the write end is closed before reading. Otherwise read never sees end
    // of file, because this process still holds that end open.
    pipe->write.reset();
    CapturedOutput captured;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(pipe->read.get(), buffer, sizeof buffer);
        if (got > 0) {
            captured.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    CapturedRun run;
    // If waiting fails, the output gathered so far is still returned along with that error.
    if (auto waited = WaitChild(*pid, run); !waited) return {captured.output, waited.error()};
    captured.error = ExitError(run);
    return captured;
}

std::optional<Error> RealExecer::OutputToFile(const std::string& dir, const std::string& name,
                                              const std::vector<std::string>& args, int outFd) {
    auto pid = Start(dir, name, args, outFd, outFd);
    if (!pid) return pid.error();
    CapturedRun run;
    if (auto waited = WaitChild(*pid, run); !waited) return waited.error();
    return ExitError(run);
}

Result<std::string> RealExecer::LookPath(const std::string& name) {
    const auto executable = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    // A name containing a slash is checked as given, with no PATH search.
    if (name.find('/') != std::string::npos) {
        if (executable(name)) return name;
        return Fail("exec: " + GoQuote(name) + ": not an executable file");
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "";
    while (true) {
        const auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        // An empty PATH entry, such as one from "::" or a leading colon, means the current
        // directory. An unset PATH is searched as a single empty entry, so only ./name is tried.
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        if (executable(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return Fail("exec: " + GoQuote(name) + ": executable file not found in $PATH");
}

Status RealExecer::Stream(const std::string& dir, const std::string& name, const std::vector<std::string>& args) {
    auto out = Pipe();
    if (!out) return Fail(out.error());
    auto err = Pipe();
    if (!err) return Fail(err.error());
    auto pid = Start(dir, name, args, out->write.get(), err->write.get());
    if (!pid) return Fail(pid.error().message() + "\n");
    // Both parent write ends are closed so that DrainBoth sees end of file on each once the child
    // exits.
    out->write.reset();
    err->write.reset();

    // Our own buffered output is flushed first, so it lands before the child's bytes, which go
    // straight to the descriptors.
    std::fflush(stdout);
    std::fflush(stderr);
    std::string tail;  // the end of everything written, for the error text
    const int targets[2] = {STDOUT_FILENO, STDERR_FILENO};
    DrainBoth(out->read.get(), err->read.get(), [&](int index, std::string_view chunk) {
        (void)WriteAll(targets[index], chunk);
        tail.append(chunk);
        // Only the last kStreamTail bytes are kept. For example, after 70 KiB of output the first
        // 6 KiB have been dropped.
        if (tail.size() > kStreamTail) tail.erase(0, tail.size() - kStreamTail);
    });
    CapturedRun run;
    if (auto waited = WaitChild(*pid, run); !waited) return Fail(waited.error());
    if (auto failed = ExitError(run)) return Fail(failed->message() + "\n" + tail);
    return {};
}

}  // namespace kel::platform
