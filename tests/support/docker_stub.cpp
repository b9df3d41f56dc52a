#include "support/docker_stub.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kel::test {

DockerStub::DockerStub() : bin_(dir_ / "bin") {
    std::filesystem::create_directories(bin_);
    // The macro KEL_DOCKER_STUB names the stub program; the link makes it answer to the name
    // docker.
    std::filesystem::create_symlink(KEL_DOCKER_STUB, bin_ + "/docker");
    // Creates the log up front, so it exists even when no docker call is ever made.
    WriteTextFile(dir_ / "calls.log", "");
}

std::map<std::string, std::optional<std::string>> DockerStub::Environment() const {
    const char* path = std::getenv("PATH");
    return {{"PATH", bin_ + ":" + (path != nullptr ? path : "/usr/bin:/bin")}, {"DOCKER_STUB_DIR", dir_.path()}};
}

void DockerStub::UseInThisProcess() const {
    // Both entries from Environment hold values, never nullopt, so dereferencing each one is
    // sound.
    for (const auto& [name, value] : Environment()) ::setenv(name.c_str(), value->c_str(), 1);
}

void DockerStub::Rule(const std::string& pattern, int code, const std::string& output, bool once) {
    std::string escaped;
    for (const char c : output) {
        // Newlines and backslashes are escaped so each rule stays on one tab-separated line; for
        // example, output a, newline, b is written as a, backslash, n, b.
        if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\\') {
            escaped += "\\\\";
        } else {
            escaped.push_back(c);
        }
    }
    std::ofstream rules(dir_ / "rules", std::ios::app);
    rules << (once ? "once" : "always") << '\t' << code << '\t' << pattern << '\t' << escaped << '\n';
}

std::vector<DockerCall> DockerStub::Calls() const {
    std::vector<DockerCall> calls;
    std::istringstream log(ReadTextFile(dir_ / "calls.log"));
    std::string line;
    while (std::getline(log, line)) {
        // A CALL line opens a new record, and the cwd, profiles and arg lines after it fill that
        // record.
        if (line == "CALL") {
            calls.emplace_back();
        } else if (line.starts_with("cwd=")) {
            calls.back().cwd = line.substr(4);
        } else if (line.starts_with("profiles=")) {
            calls.back().profiles = line.substr(9);
        } else if (line.starts_with("arg=")) {
            calls.back().args.push_back(line.substr(4));
        }
    }
    return calls;
}

std::string DockerStub::Loaded() const {
    return std::filesystem::exists(dir_ / "loaded") ? ReadTextFile(dir_ / "loaded") : "";
}

std::vector<std::vector<std::string>> DockerStub::CallArgs() const {
    std::vector<std::vector<std::string>> args;
    for (const DockerCall& call : Calls()) args.push_back(call.args);
    return args;
}

}  // namespace kel::test
