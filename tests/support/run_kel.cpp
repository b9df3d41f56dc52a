#include "support/run_kel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "base/files.hpp"
#include "base/spawn.hpp"

extern char** environ;

namespace kel::test {

std::vector<std::string> EnvironmentWith(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item = *entry;
        const std::string key = item.substr(0, item.find('='));
        if (!changes.contains(key)) env.push_back(item);
    }
    for (const auto& [key, value] : changes) {
        if (value) env.push_back(key + "=" + *value);
    }
    return env;
}

KelProcess::KelProcess(const std::vector<std::string>& args, const KelOptions& options) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    UniqueFd inRead(in[0]), outWrite(out[1]), errWrite(err[1]);
    inFd_ = in[1];
    outFd_ = out[0];
    errFd_ = err[0];

    SpawnOptions spawn;
    spawn.stdinFd = inRead.get();
    spawn.stdoutFd = outWrite.get();
    spawn.stderrFd = errWrite.get();
    spawn.workingDir = options.workingDir;
    spawn.environment = EnvironmentWith(options.env);
    spawn.searchPath = true;
    std::vector<std::string> argv = options.wrapper;
    argv.push_back(KEL_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    auto pid = Spawn(argv.front(), argv, spawn);
    if (!pid) throw std::runtime_error(pid.error().message());
    pid_ = *pid;

    ::signal(SIGPIPE, SIG_IGN);
    WriteAll(inFd_, options.stdinText);
    ::close(inFd_);
    inFd_ = -1;
}

KelProcess::~KelProcess() {
    if (!waited_) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
}

KelRun KelProcess::Wait() {
    KelRun run;
    UniqueFd outRead(outFd_), errRead(errFd_);
    outFd_ = errFd_ = -1;
    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    for (int open = 2; open > 0;) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[8192];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    CapturedRun waited;
    if (!WaitChild(pid_, waited)) throw std::runtime_error("wait failed");
    waited_ = true;
    run.status = waited.exitCode >= 0 ? waited.exitCode : 128 + waited.termSignal;
    return run;
}

KelRun RunKel(const std::vector<std::string>& args, const KelOptions& options) {
    return KelProcess(args, options).Wait();
}

}  // namespace kel::test
