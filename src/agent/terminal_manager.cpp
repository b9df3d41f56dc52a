#include "agent/terminal_manager.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "agent/chunk_relay.hpp"
#include "base/console.hpp"
#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/spawn.hpp"

extern char** environ;

namespace kel::agent {

struct TerminalManager::Session {
    std::string id;
    pid_t pid = -1;
    UniqueFd master;      // pseudo-terminal mode
    UniqueFd input;       // pipe mode: the shell's standard input
    UniqueFd outputs[2];  // pipe mode: the shell's standard output and error, read by the readers
    UniqueFd wake;        // signalled to make the readers and the writer let go
    UniqueFd shellExit;   // readable once the shell has exited (a pidfd; absent on old kernels)
    std::mutex mu;        // guards the input below and the stop
    std::condition_variable inputReady;
    std::string pendingInput;      // handed over by the connection's reader, not yet taken by the writer
    std::size_t writingInput = 0;  // bytes the writer has taken and not yet written
    bool inputDropReported = false;
    std::atomic<bool> stopped = false;  // set before `wake` is signalled; readers check it between reads
    std::atomic<int> readers = 0;       // readers still reading; the last one to finish ends the session
};

namespace {

// Input a shell may have waiting: a large paste arrives whole, a shell that never reads
// cannot fill memory.
constexpr std::size_t kMaxPendingInput = 16 << 20;

// Writes all of `data` to the non-blocking descriptor, waiting while it is full; false
// when the session is stopped meanwhile or the shell is gone.
bool WriteUnlessStopped(int fd, int wake, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written > 0) {
            data.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) return false;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
        if (fds[1].revents != 0) return false;
    }
    return true;
}

std::vector<std::string> ShellEnvironment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).starts_with("TERM=")) continue;
        env.emplace_back(*entry);
    }
    env.emplace_back("TERM=xterm-256color");
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

bool SetWindowSize(int master, WindowSize size) {
    winsize cells{};
    cells.ws_col = static_cast<unsigned short>(size.cols);
    cells.ws_row = static_cast<unsigned short>(size.rows);
    return ::ioctl(master, TIOCSWINSZ, &cells) == 0;
}

// Once the shell has exited, its terminal may still be held open by a job it left in the
// background: what is already on the way is read until output pauses this long (or for at
// most the second limit), and the session then ends without waiting for the job.
constexpr int kQuietAfterExitMs = 100;
constexpr auto kDrainAfterExit = std::chrono::seconds(2);

UniqueFd WatchExit(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U))); }

int ExitCodeOf(int status) { return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status); }

// Starts the shell as the leader of a new session whose controlling terminal is the
// pseudo-terminal's slave side, of the given size from the start. Returns the master side
// and the shell's process ID.
Result<std::pair<UniqueFd, pid_t>> StartOnPseudoTerminal(const std::string& shell, WindowSize size) {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return Fail(Error::FromErrno(errno, "posix_openpt"));
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return Fail(Error::FromErrno(errno, "unlockpt"));
    if (!SetWindowSize(master.get(), size)) return Fail(Error::FromErrno(errno, "TIOCSWINSZ"));
    char slaveName[128];
    if (::ptsname_r(master.get(), slaveName, sizeof slaveName) != 0) return Fail(Error::FromErrno(errno, "ptsname"));

    std::vector<std::string> argvStrings{shell};
    std::vector<std::string> envStrings = ShellEnvironment();
    std::vector<char*> argv = Pointers(argvStrings);
    std::vector<char*> envp = Pointers(envStrings);

    const pid_t pid = ::fork();
    if (pid < 0) return Fail(Error::FromErrno(errno, "fork"));
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        const int slave = ::open(slaveName, O_RDWR);  // the first terminal a session leader opens becomes its own
        if (slave < 0) ::_exit(127);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
            for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        }
        ::execve(shell.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return std::make_pair(std::move(master), pid);
}

}  // namespace

TerminalManager::TerminalManager(OutputCallback onOutput, TaskCounter& tasks, bool pseudoTerminals, ExitCallback onExit)
    : onOutput_(std::move(onOutput)), onExit_(std::move(onExit)), tasks_(tasks), pseudoTerminals_(pseudoTerminals) {}

TerminalManager::~TerminalManager() {
    std::map<std::string, std::shared_ptr<Session>> all;
    {
        std::lock_guard lock(mu_);
        all.swap(sessions_);
    }
    for (auto& [id, session] : all) Stop(*session);
    std::unique_lock lock(threadsMu_);
    threadsDone_.wait(lock, [&] { return activeThreads_ == 0; });
}

std::string TerminalManager::ShellPath() {
    struct stat info {};
    if (::stat("/bin/bash", &info) == 0 && S_ISREG(info.st_mode) && ::access("/bin/bash", X_OK) == 0) {
        return "/bin/bash";
    }
    return "/bin/sh";
}

bool TerminalManager::HasSession(const std::string& id) const {
    std::lock_guard lock(mu_);
    return sessions_.contains(id);
}

void TerminalManager::Install(const std::shared_ptr<Session>& session) {
    std::shared_ptr<Session> earlier;
    {
        std::lock_guard lock(mu_);
        auto& slot = sessions_[session->id];
        earlier = std::exchange(slot, session);
    }
    if (earlier) Stop(*earlier);
}

Status TerminalManager::StartSession(const std::string& id, WindowSize size) {
    const std::string shell = ShellPath();
    auto started = pseudoTerminals_ ? StartOnPseudoTerminal(shell, size) : Fail("pseudo-terminals are off");
    if (!started) return StartFallbackSession(id, shell);

    auto session = std::make_shared<Session>();
    session->id = id;
    session->master = std::move(started->first);
    session->pid = started->second;
    session->wake.reset(::eventfd(0, EFD_CLOEXEC));
    session->shellExit = WatchExit(session->pid);
    session->readers = 1;
    Install(session);
    StartReader(session, session->master.get(), 2048);
    StartWriter(session, session->master.get());
    return {};
}

std::shared_ptr<TerminalManager::Session> TerminalManager::Find(const std::string& id) const {
    std::lock_guard lock(mu_);
    const auto found = sessions_.find(id);
    return found == sessions_.end() ? nullptr : found->second;
}

void TerminalManager::ResizeSession(const std::string& id, WindowSize size) {
    const std::shared_ptr<Session> session = Find(id);
    if (!session) return;
    // The master stays open while the session object lives, even if the shell has just ended.
    std::lock_guard lock(session->mu);
    if (!session->stopped && session->master) (void)SetWindowSize(session->master.get(), size);
}

Status TerminalManager::StartFallbackSession(const std::string& id, const std::string& shell) {
    auto in = Pipe();
    if (!in) return Fail(in.error());
    auto out = Pipe();
    if (!out) return Fail(out.error());
    auto err = Pipe();
    if (!err) return Fail(err.error());
    SpawnOptions options;
    options.stdinFd = in->read.get();
    options.stdoutFd = out->write.get();
    options.stderrFd = err->write.get();
    auto pid = Spawn(shell, {shell}, options);
    if (!pid) return Fail(pid.error());

    auto session = std::make_shared<Session>();
    session->id = id;
    session->pid = *pid;
    session->input = std::move(in->write);
    session->outputs[0] = std::move(out->read);
    session->outputs[1] = std::move(err->read);
    session->wake.reset(::eventfd(0, EFD_CLOEXEC));
    session->shellExit = WatchExit(session->pid);
    session->readers = 2;
    Install(session);
    StartReader(session, session->outputs[0].get(), 1024);
    StartReader(session, session->outputs[1].get(), 1024);
    StartWriter(session, session->input.get());
    return {};
}

void TerminalManager::StartThread(std::function<void()> body) {
    {
        std::lock_guard lock(threadsMu_);
        ++activeThreads_;
    }
    tasks_.Begin();
    std::thread([this, body = std::move(body)] {
        body();
        tasks_.End();
        std::lock_guard lock(threadsMu_);
        if (--activeThreads_ == 0) threadsDone_.notify_all();
    }).detach();
}

void TerminalManager::StartReader(const std::shared_ptr<Session>& session, int fd, std::size_t bufferSize) {
    StartThread([this, session, fd, bufferSize] { ReadLoop(session, fd, bufferSize); });
}

void TerminalManager::StartWriter(const std::shared_ptr<Session>& session, int fd) {
    StartThread([session, fd] { WriteLoop(*session, fd); });
}

// The session's own writer: the connection's reader only queues input, so a shell that
// reads slowly holds up its own input and nothing else.
void TerminalManager::WriteLoop(Session& session, int fd) {
    // A shell that has gone makes the write fail with EPIPE instead of ending the agent.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string writing;
    for (;;) {
        {
            std::unique_lock lock(session.mu);
            session.writingInput = 0;
            session.inputReady.wait(lock, [&] { return session.stopped || !session.pendingInput.empty(); });
            if (session.stopped) return;
            writing.clear();
            writing.swap(session.pendingInput);
            session.writingInput = writing.size();
        }
        if (!WriteUnlessStopped(fd, session.wake.get(), writing)) return;
    }
}

void TerminalManager::ReadLoop(const std::shared_ptr<Session>& session, int fd, std::size_t bufferSize) {
    ChunkRelay relay(bufferSize, [&](std::string_view chunk, bool moreFollows) {
        if (onOutput_) onOutput_(session->id, chunk, moreFollows);
    });
    // The descriptor does not block: while output keeps coming, each chunk costs one read,
    // and the reader waits (for output, the stop or the shell's exit) only when there is none.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::optional<std::chrono::steady_clock::time_point> drainUntil;  // set once the shell has exited
    while (!session->stopped) {
        const std::span<char> into = relay.Buffer();
        const ssize_t got = ::read(fd, into.data(), into.size());
        if (got > 0) {
            relay.Received(static_cast<std::size_t>(got));
            if (drainUntil && std::chrono::steady_clock::now() >= *drainUntil) break;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) {
            relay.Idle();
            const int exitFd = drainUntil ? -1 : session->shellExit.get();  // poll skips -1
            pollfd fds[3] = {{fd, POLLIN, 0}, {session->wake.get(), POLLIN, 0}, {exitFd, POLLIN, 0}};
            const int ready = ::poll(fds, 3, drainUntil ? kQuietAfterExitMs : -1);
            if (ready < 0 && errno != EINTR) break;
            if (fds[1].revents != 0) break;  // stopped
            if (ready == 0) break;           // the shell has gone and its terminal is quiet
            if (fds[2].revents != 0) drainUntil = std::chrono::steady_clock::now() + kDrainAfterExit;
            continue;
        }
        break;  // the shell and everything holding its terminal have ended
    }
    relay.End();
    // The last reader to see the output end (pipe mode reads two) ends the session.
    if (--session->readers == 0) EndIfCurrent(session);
}

void TerminalManager::WriteInput(const std::string& id, std::string_view data) {
    const std::shared_ptr<Session> session = Find(id);
    if (!session) return;
    {
        std::lock_guard lock(session->mu);
        if (session->stopped) return;
        if (session->pendingInput.size() + session->writingInput + data.size() <= kMaxPendingInput) {
            session->pendingInput.append(data);
            session->inputReady.notify_one();
            return;
        }
        if (std::exchange(session->inputDropReported, true)) return;
    }
    PrintWarning("terminal session {}: the shell is not reading its input; input beyond {} MiB is dropped", GoQuote(id),
                 kMaxPendingInput >> 20);
}

void TerminalManager::StopSession(const std::string& id) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mu_);
        const auto found = sessions_.find(id);
        if (found == sessions_.end()) return;
        session = found->second;
        sessions_.erase(found);
    }
    Stop(*session);
}

void TerminalManager::EndIfCurrent(const std::shared_ptr<Session>& session) {
    {
        std::lock_guard lock(mu_);
        const auto found = sessions_.find(session->id);
        // Stopped on request, or replaced: nothing to report.
        if (found == sessions_.end() || found->second != session) return;
        sessions_.erase(found);
    }
    const std::optional<int> exitCode = Stop(*session, false);
    if (exitCode && onExit_) onExit_(session->id, *exitCode);
}

std::optional<int> TerminalManager::Stop(Session& session, bool killFirst) {
    {
        std::lock_guard lock(session.mu);
        if (session.stopped) return std::nullopt;
        session.stopped = true;
    }
    session.inputReady.notify_all();
    const std::uint64_t one = 1;
    // Readers and the writer let go of the terminal or pipes; the descriptors close with the
    // session, once none of them uses it.
    (void)!::write(session.wake.get(), &one, sizeof one);
    if (session.pid <= 0) return std::nullopt;
    int status = 0;
    // A shell whose output ended has usually exited; one that closed its terminal and
    // lives on is ended here.
    pid_t reaped = 0;
    // The terminal closes as the shell exits, a moment before its status can be collected.
    for (int attempt = 0; !killFirst && reaped == 0 && attempt < 20; ++attempt) {
        reaped = ::waitpid(session.pid, &status, WNOHANG);
        if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (reaped == 0) {
        ::kill(session.pid, SIGKILL);
        reaped = ::waitpid(session.pid, &status, 0);
    }
    if (reaped != session.pid) return std::nullopt;
    return ExitCodeOf(status);
}

}  // namespace kel::agent
