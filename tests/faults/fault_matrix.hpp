#pragma once

// Runs one state-changing command once per write it makes, with that write killed or
// failed, and checks after each run that nothing was lost or broken, that a failure was
// reported as one, and that running the command again ends where it promises.
#include <functional>
#include <string>
#include <vector>

#include "faults/fault_injection.hpp"

namespace kel::test {

struct Scenario {
    std::string name;
    // The command line, asked for after `prepare` (it may name what that made).
    std::function<std::vector<std::string>()> args;
    // What an operator runs after a failure; unset: the same command again.
    std::function<std::vector<std::string>()> recovery;
    // What the command and its recovery end with when nothing fails (a rolled-back update
    // reports its failure).
    int cleanStatus = 0;
    // The recovery's status when it is another command than the one under test.
    std::function<int()> recoveryStatus;
    TraceMode mode;
    // Brings the world to the state the command starts from; runs before every run.
    std::function<void()> prepare;
    std::function<KelOptions()> options;
    // "" when nothing is lost or broken, else what is. Checked after every run.
    std::function<std::string()> intact;
    // "" when the command's promised end state holds, else what differs. Checked after a
    // run that reported success and after the recovery.
    std::function<std::string()> promised;
    // A warning with which the command owns up to a side task it could not do: a run that
    // prints it has not claimed the promised state.
    std::string partialSuccessWarning;
    // Waits until what serves kel (a test application) is ready for the next run.
    std::function<void()> settle = [] {};
    // Folders where a temporary file left behind is a fault once the recovery has run.
    std::vector<std::string> roots;
};

void RunFaultMatrix(const Scenario& scenario);

// Files under `root` that only an interrupted write leaves: temporary and backup files
// (".env.bak" is a backup the operator keeps) and anything in kel's download folder.
std::vector<std::string> StrayFiles(const std::string& root);

// "" when the file is absent or holds JSON of the given shape, else why not.
std::string JsonFileProblem(const std::string& path, bool array);

}  // namespace kel::test
