#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace kel::test {

struct DockerCall {
    std::string cwd;
    std::string profiles;  // COMPOSE_PROFILES as the call saw it
    std::vector<std::string> args;
};

// The scripted `docker` of tests/support/docker-stub put first on PATH: it records every
// call and answers from rules the test sets.
class DockerStub {
public:
    DockerStub();

    // The environment for a process that should find the stand-in as `docker`.
    std::map<std::string, std::optional<std::string>> Environment() const;
    // Puts the stand-in first on this process's own PATH (for in-process tests).
    void UseInThisProcess() const;

    // Calls whose arguments, joined by spaces, match the glob `pattern` exit with `code`
    // after printing `output` (standard output on success, standard error otherwise).
    void Rule(const std::string& pattern, int code, const std::string& output = "", bool once = false);
    std::vector<DockerCall> Calls() const;
    // Just the argument lists, for comparing whole call sequences.
    std::vector<std::vector<std::string>> CallArgs() const;

    // What the last `docker load` read from its standard input ("" when none ran).
    std::string Loaded() const;

    const std::string& binDir() const { return bin_; }

private:
    TempDir dir_;
    std::string bin_;
};

}  // namespace kel::test
