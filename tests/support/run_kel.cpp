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

KelRun RunKel(const std::vector<std::string>& args, const KelOptions& options) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    UniqueFd inRead(in[0]), inWrite(in[1]), outRead(out[0]), outWrite(out[1]), errRead(err[0]), errWrite(err[1]);

    SpawnOptions spawn;
    spawn.stdinFd = inRead.get();
    spawn.stdoutFd = outWrite.get();
    spawn.stderrFd = errWrite.get();
    spawn.workingDir = options.workingDir;
    spawn.environment = EnvironmentWith(options.env);
    std::vector<std::string> argv = options.wrapper;
    argv.push_back(KEL_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    spawn.searchPath = true;
    auto pid = Spawn(argv.front(), argv, spawn);
    if (!pid) throw std::runtime_error(pid.error().message());
    inRead.reset();
    outWrite.reset();
    errWrite.reset();

    ::signal(SIGPIPE, SIG_IGN);
    WriteAll(inWrite.get(), options.stdinText);
    inWrite.reset();

    KelRun run;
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
    if (!WaitChild(*pid, waited)) throw std::runtime_error("wait failed");
    run.status = waited.exitCode >= 0 ? waited.exitCode : 128 + waited.termSignal;
    return run;
}

}  // namespace kel::test
