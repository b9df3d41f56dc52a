/*
 * Starts the kel under test as a child with piped standard streams and the test's environment plus
 * the given changes. KelProcess writes all of its stdin text and closes the pipe during
 * construction, so kel sees end of input. Wait then drains stdout and stderr until both close and
 * reaps the child. RunKel does both in one call.
 */
#include "support/run_kel.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "base/files.hpp"
#include "base/spawn.hpp"

extern char** environ;

namespace kel::test {

const char* KelUnderTest() {
    const char* given = std::getenv("KEL_UNDER_TEST");
    // An empty KEL_UNDER_TEST counts as unset.
    return given != nullptr && *given != '\0' ? given : KEL_BINARY;
}

std::vector<std::string> EnvironmentWith(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item = *entry;
        const std::string key = item.substr(0, item.find('='));
        // Inherited entries named in changes are dropped, whether the change sets or removes them.
        // For example, with {PATH: "/x", HOME: nullopt}, PATH=/x is appended and HOME is gone.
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
    // The child's pipe ends are closed in this process when these go out of scope, so kel's exit
    // closes the output pipes and the reads in Wait can end.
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
    // The wrapper command comes first, and kel and its arguments follow as the wrapper's
    // arguments.
    std::vector<std::string> argv = options.wrapper;
    argv.push_back(KelUnderTest());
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
    // Chunks with index 0 go to out and the rest go to err.
    DrainBoth(outRead.get(), errRead.get(),
              [&](int index, std::string_view chunk) { (index == 0 ? run.out : run.err).append(chunk); });
    CapturedRun waited;
    if (!WaitChild(pid_, waited)) throw std::runtime_error("wait failed");
    waited_ = true;
    // A negative exit code means a signal ended the child; for example, SIGKILL (9) gives 137.
    run.status = waited.exitCode >= 0 ? waited.exitCode : 128 + waited.termSignal;
    return run;
}

KelRun RunKel(const std::vector<std::string>& args, const KelOptions& options) {
    return KelProcess(args, options).Wait();
}

}  // namespace kel::test
