/*
 * Starts child processes with posix_spawn and collects their output. Spawn turns SpawnOptions into
 * file actions and spawn attributes, which a SpawnSetup holds for the length of the call.
 * RunCaptured spawns with pipes for both output streams, drains them with DrainBoth, and only then
 * reaps the child with WaitChild. WatchChildExit reports an exit from a detached thread and leaves
 * the reaping to the caller.
 */
#include "base/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/files.hpp"
#include "base/go_quote.hpp"

extern char** environ;

namespace kel {

namespace {

// The pointers borrow the strings' buffers, so `strings` must outlive the returned vector; the
// trailing null ends the list, as exec expects.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Pairs each init call with its destroy call, so every return from Spawn releases both objects;
// copying is deleted so that each is destroyed only once.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
};

void Redirect(posix_spawn_file_actions_t& actions, int fd, int target) {
    // A negative descriptor opens the null device instead: read-only for standard input,
    // write-only for the two output streams.
    if (fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, fd, target);
    } else {
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
}

}  // namespace

Result<pid_t> Spawn(const std::string& program, const std::vector<std::string>& argv, const SpawnOptions& options) {
    SpawnSetup setup;
    Redirect(setup.actions, options.stdinFd, STDIN_FILENO);
    Redirect(setup.actions, options.stdoutFd, STDOUT_FILENO);
    Redirect(setup.actions, options.stderrFd, STDERR_FILENO);
    if (!options.workingDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDir.c_str());
    }
    // Nothing but the three standard streams reaches the child, whatever a library of
    // ours left open without close-on-exec (a network socket, say).
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    // The child starts with no blocked signals, and the listed signals are reset to their default
    // action, so one the parent ignores is not ignored in the child.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    // A new session already puts the child in a group of its own, so newProcessGroup applies only
    // without newSession; group 0 means the child's own ID.
    if (options.newSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (options.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&setup.attributes, 0);
    }
    posix_spawnattr_setflags(&setup.attributes, flags);

    std::vector<char*> args = CStrings(argv);
    std::vector<char*> env;
    if (options.environment) env = CStrings(*options.environment);
    char* const* envp = options.environment ? env.data() : environ;

    pid_t pid = 0;
    const int err = options.searchPath
                        ? posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, args.data(), envp)
                        : posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, args.data(), envp);
    // posix_spawn reports failure through its return value rather than errno, so err itself is the
    // error number.
    if (err != 0) {
        return Fail(
            Error("fork/exec " + program + ": " + ErrnoText(err), std::error_code(err, std::generic_category())));
    }
    return pid;
}

void DrainBoth(int first, int second, const std::function<void(int, std::string_view)>& onData) {
    pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    char buffer[16384];
    // open counts the descriptors that have not yet ended. poll skips entries whose fd is -1, so a
    // finished stream is no longer waited on.
    for (int open = 2; open > 0;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                onData(i, std::string_view(buffer, static_cast<std::size_t>(got)));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

Status WaitChild(pid_t pid, CapturedRun& into) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Fail(Error::FromErrno(errno, "wait"));
    }
    if (WIFEXITED(status)) {
        into.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        into.exitCode = -1;
        into.termSignal = WTERMSIG(status);
    }
    return {};
}

Error ExecFailure(const std::string& name, const Error& cause) {
    return Error("exec: " + GoQuote(name) + ": " + ErrnoText(cause.code().value()), cause.code());
}

Result<CapturedRun> RunCaptured(const std::vector<std::string>& argv) {
    auto out = Pipe();
    if (!out) return Fail(out.error());
    auto err = Pipe();
    if (!err) return Fail(err.error());
    SpawnOptions options;
    options.stdoutFd = out->write.get();
    options.stderrFd = err->write.get();
    options.searchPath = true;
    auto pid = Spawn(argv.at(0), argv, options);
    if (!pid) return Fail(ExecFailure(argv.at(0), pid.error()));
    // The parent's write ends must be gone before draining; while the parent still holds them, the
    // pipes never report end of file.
    out->write.reset();
    err->write.reset();

    // Draining before waiting keeps a child that has filled a pipe from blocking forever while we
    // wait for it to exit.
    CapturedRun run;
    DrainBoth(out->read.get(), err->read.get(),
              [&](int index, std::string_view chunk) { (index == 0 ? run.out : run.err).append(chunk); });
    if (auto waited = WaitChild(*pid, run); !waited) return Fail(waited.error());
    return run;
}

void WatchChildExit(pid_t pid, std::shared_ptr<OneShot> exited) {
    // The lambda keeps its own copy of the shared pointer, so the event lives until the thread
    // fires it, even if the caller has dropped it.
    std::thread([pid, exited] {
        siginfo_t info{};
        // WNOWAIT leaves the child waitable. The loop retries only interruptions, and any other
        // failure still fires the event.
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        exited->Fire();
    }).detach();
}

}  // namespace kel
