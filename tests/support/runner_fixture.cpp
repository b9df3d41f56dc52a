/*
 * Gives each test a temporary home and a file server that serves the test runner binary as plugin
 * shell, and runs kel against them through the proxy environment. Helpers read back what kel left
 * behind: the registry under the home's .kel directory, runner logs, and runner processes found
 * through /proc. TearDown kills every runner the registry lists and reaps the exited children of
 * this process.
 */
#include "support/runner_fixture.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "base/files.hpp"
#include "runner/instances.hpp"

namespace kel::test {

void RunnerFixture::SetUp() {
    // The route sends the file named by KEL_TEST_RUNNER with an X-Version header and a
    // Content-Length.
    server.Serve(RunnerPath("shell"), FileRoute{200, "", KEL_TEST_RUNNER, {{"X-Version", "1.4.2"}}, true});
}

void RunnerFixture::TearDown() {
    if (auto entries = OpenRegistry().List()) {
        for (const runner::RegistryEntry& entry : *entries) {
            if (entry.pid > 0) ::kill(static_cast<pid_t>(entry.pid), SIGKILL);
        }
    }
    // Runners re-parented to this process are its children, so reaping every exited one keeps
    // zombies from piling up across tests.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

KelOptions RunnerFixture::RunOptions() const {
    KelOptions o;
    o.env = ProxyEnvironment(server);
    // HOME points at the temporary home, so kel keeps its .kel directory there.
    o.env["HOME"] = home.path();
    return o;
}

KelRun RunnerFixture::Kel(const std::vector<std::string>& args) const { return RunKel(args, RunOptions()); }

KelRun RunnerFixture::KelOnTerminal(const std::vector<std::string>& args, const std::string& input) const {
    return RunKelOnPty(args, RunOptions(), input);
}

runner::RegistryManager RunnerFixture::OpenRegistry() const {
    return runner::RegistryManager::NewRegistryManager(KelDir() + "/registry.json");
}

runner::RegistryEntry RunnerFixture::Entry(const std::string& id) const {
    auto found = OpenRegistry().Get(id);
    EXPECT_TRUE(found) << id;
    // A missing entry fails the test but still returns an empty entry, so the test can go on.
    return found ? *found : runner::RegistryEntry{};
}

std::vector<int> RunnerFixture::LiveRunners(const std::string& id) const {
    std::vector<int> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only /proc entries whose names are all digits are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        if (runner::IsInstanceRunner(pid, InstanceDir(id) + "/binary", LogPath(id))) pids.push_back(pid);
    }
    return pids;
}

void RunnerFixture::WaitForLog(const std::string& id, const std::string& text, int count) const {
    // Polls every 10 ms up to 300 times, about three seconds of real time, before failing.
    for (int i = 0; i < 300; ++i) {
        auto content = ReadFile(LogPath(id));
        int seen = 0;
        // Counts non-overlapping occurrences; a log that cannot be read counts as none.
        for (std::size_t at = 0; content && (at = content->find(text, at)) != std::string::npos; at += text.size()) {
            ++seen;
        }
        if (seen >= count) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "log of " << id << " never showed " << text;
}

std::string RunnerFixture::InstallStarted(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"install", "shell",        "--set",   "url=https://app.example/",
                                  "--set",   "token=SECRET", "--start", "--non-interactive"};
    args.insert(args.end(), extra.begin(), extra.end());
    const KelRun run = Kel(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::smatch match;
    EXPECT_TRUE(std::regex_search(run.out, match, std::regex("Instance ID: (shell-[0-9a-f]{8})\n"))) << run.out;
    // Returns an empty ID when the output has no match, after the expectation above has failed.
    return match.size() > 1 ? match[1].str() : "";
}

}  // namespace kel::test
