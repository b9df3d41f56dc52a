#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kel::test {

struct KelRun {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out;
    std::string err;
};

struct KelOptions {
    // Environment changes on top of the test's own: a value sets, nullopt removes.
    std::map<std::string, std::optional<std::string>> env;
    std::string stdinText;
    std::string workingDir;
    std::vector<std::string> wrapper;  // a command kel runs under, e.g. setpriv to drop privileges
};

// The kel under test: KEL_UNDER_TEST when set (a copy that a rebuild cannot replace during
// a long run), else the one this build made.
const char* KelUnderTest();

// Runs the kel under test with the arguments and waits for it.
KelRun RunKel(const std::vector<std::string>& args, const KelOptions& options = {});

// A kel process running in the background; its output is collected when it ends.
class KelProcess {
public:
    KelProcess(const std::vector<std::string>& args, const KelOptions& options = {});
    ~KelProcess();
    KelProcess(const KelProcess&) = delete;
    KelProcess& operator=(const KelProcess&) = delete;

    int pid() const { return pid_; }
    // Waits for kel to end and returns what it wrote.
    KelRun Wait();

private:
    int pid_ = -1;
    int inFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    bool waited_ = false;
};

// The process environment with the changes applied, as "KEY=value" entries.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::optional<std::string>>& changes);

}  // namespace kel::test
