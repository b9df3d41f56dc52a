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

// Runs the built kel binary with the arguments and waits for it.
KelRun RunKel(const std::vector<std::string>& args, const KelOptions& options = {});

// The process environment with the changes applied, as "KEY=value" entries.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::optional<std::string>>& changes);

}  // namespace kel::test
