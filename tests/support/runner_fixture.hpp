#pragma once

// A temporary home, a loopback file server serving the test runner as plugin "shell",
// and helpers to run kel against them and look at what it left on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/registry.hpp"
#include "support/file_server.hpp"
#include "support/pty_run.hpp"
#include "support/run_kel.hpp"
#include "support/temp_dir.hpp"

namespace kel::test {

class RunnerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    // Runners outlive kel; they were re-parented to this test process and are killed here.
    void TearDown() override;

    KelOptions RunOptions() const;
    KelRun Kel(const std::vector<std::string>& args) const;
    KelRun KelOnTerminal(const std::vector<std::string>& args, const std::string& input) const;

    runner::RegistryManager OpenRegistry() const;
    std::string KelDir() const { return home / ".kel"; }
    std::string InstanceDir(const std::string& id) const { return KelDir() + "/runners/shell/" + id; }
    std::string LogPath(const std::string& id) const { return InstanceDir(id) + "/logs/runner.log"; }
    runner::RegistryEntry Entry(const std::string& id) const;

    // The live processes that are this instance's runner (zombies are not).
    std::vector<int> LiveRunners(const std::string& id) const;

    // Waits until the runner's log holds `text` `count` times.
    void WaitForLog(const std::string& id, const std::string& text, int count = 1) const;

    // `kel install shell --set url=... --set token=SECRET --start --non-interactive`; returns the new ID.
    std::string InstallStarted(const std::vector<std::string>& extra = {});

    TempDir home;
    FileServer server;
};

}  // namespace kel::test
