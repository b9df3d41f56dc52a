#include "support/pty_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "base/files.hpp"

namespace kel::test {

KelRun RunKelOnPty(const std::vector<std::string>& args, const KelOptions& options, const std::string& input) {
    std::vector<std::string> env = EnvironmentWith(options.env);
    std::vector<std::string> argv{KelUnderTest()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argvPointers, envPointers;
    for (auto& item : argv) argvPointers.push_back(item.data());
    argvPointers.push_back(nullptr);
    for (auto& item : env) envPointers.push_back(item.data());
    envPointers.push_back(nullptr);

    termios settings{};
    ::cfmakeraw(&settings);
    settings.c_lflag |= ICANON;  // line editing, so a line arrives whole and ^D ends the input
    settings.c_cc[VEOF] = 4;
    settings.c_cc[VMIN] = 1;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, &settings, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        if (!options.workingDir.empty() && ::chdir(options.workingDir.c_str()) != 0) ::_exit(126);
        ::execve(KelUnderTest(), argvPointers.data(), envPointers.data());
        ::_exit(127);
    }
    UniqueFd terminal(master);
    // Holding the terminal's other side open keeps the last output readable: once every
    // slave descriptor is closed, Linux may report EIO before the final bytes reach us.
    const UniqueFd heldSlave(::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC));
    WriteAll(terminal.get(), input);

    KelRun run;
    char buffer[4096];
    int status = 0;
    bool exited = false;
    for (;;) {
        pollfd ready{terminal.get(), POLLIN, 0};
        // After kel has gone, a short quiet spell means everything has been read.
        const int polled = ::poll(&ready, 1, exited ? 100 : 200);
        if (polled < 0 && errno == EINTR) continue;
        if (polled > 0) {
            const ssize_t got = ::read(terminal.get(), buffer, sizeof buffer);
            if (got > 0) {
                run.out.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
        }
        if (exited) break;
        exited = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace kel::test
