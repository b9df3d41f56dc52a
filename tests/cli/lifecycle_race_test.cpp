// Two operators changing one instance at the same moment: every pair of lifecycle commands
// run as real kel processes, racing. Afterwards the live runners are exactly what the
// registry records, and a final stop leaves none.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "runner/instances.hpp"
#include "support/file_server.hpp"
#include "support/run_kel.hpp"
#include "support/runner_fixture.hpp"

namespace kel::runner {
namespace {

using test::KelRun;

class LifecycleRaceTest : public test::RunnerFixture {
protected:
    void SetUp() override {
        RunnerFixture::SetUp();
        id = InstallStarted();
        ASSERT_FALSE(id.empty());
        // Served without a version from now on, so every update replaces the executable
        // and restarts a running runner instead of finding nothing to do.
        server.Serve(test::RunnerPath("shell"), test::FileRoute{200, "", KEL_TEST_RUNNER, {}, true});
    }

    // After a removal the next round needs an instance again.
    void EnsureInstance() {
        if (OpenRegistry().Get(id)) return;
        id = InstallStarted();
        ASSERT_FALSE(id.empty());
    }

    // The live runners of the instance against what the registry records of it.
    void ExpectRegistryMatchesProcesses(const std::string& what) {
        std::vector<int> live = LiveRunners(id);
        auto entry = OpenRegistry().Get(id);
        if (!entry) {
            EXPECT_EQ(live, std::vector<int>{}) << what << ": runners alive for a removed instance";
            EXPECT_FALSE(std::filesystem::exists(InstanceDir(id))) << what;
            return;
        }
        if (entry->state == kStateRunning && entry->pid != 0) {
            EXPECT_EQ(live, std::vector<int>{static_cast<int>(entry->pid)}) << what << ": recorded PID " << entry->pid;
        } else {
            EXPECT_EQ(live, std::vector<int>{}) << what << ": runners alive for an instance recorded as stopped";
        }
    }

    static std::vector<std::string> Command(const std::string& name, const std::string& id) {
        if (name == "start") return {"start", id, "--non-interactive", "--set", "concurrency=4"};
        if (name == "restart") return {"restart", id, "--non-interactive"};
        return {name, id};
    }

    void ReapOrphans() const {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    std::string id;
};

// One pair of commands each; a test per pair, so the pairs spread over the suite's jobs.
class LifecyclePairRaceTest : public LifecycleRaceTest,
                              public testing::WithParamInterface<std::pair<std::string, std::string>> {};

TEST_P(LifecyclePairRaceTest, LeavesTheRegistryTrue) {
    const auto& [firstCommand, secondCommand] = GetParam();
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        EnsureInstance();
        // Half the rounds begin with a stopped instance.
        if (round % 2 == 1) {
            ASSERT_EQ(Kel({"stop", id}).status, 0);
        }
        const std::string what = firstCommand + " vs " + secondCommand + " round " + std::to_string(round);
        SCOPED_TRACE(what);
        test::KelProcess first(Command(firstCommand, id), RunOptions());
        test::KelProcess second(Command(secondCommand, id), RunOptions());
        const KelRun runs[] = {first.Wait(), second.Wait()};
        const bool removal = firstCommand == "remove" || secondCommand == "remove";
        for (const KelRun& run : runs) {
            // Only a command that lost the race to a removal fails (status 1: no such
            // instance, or a start that then took the ID for a plugin name).
            EXPECT_TRUE(run.status == 0 || (removal && run.status == 1)) << run.status << ": " << run.out << run.err;
        }
        ReapOrphans();
        ExpectRegistryMatchesProcesses(what);
        if (OpenRegistry().Get(id)) {
            ASSERT_EQ(Kel({"stop", id}).status, 0);
            ReapOrphans();
            EXPECT_EQ(LiveRunners(id), std::vector<int>{}) << what << ": a runner outlived the final stop";
        }
    }
}

// Every pair of lifecycle commands, each command also against itself.
std::vector<std::pair<std::string, std::string>> EveryPairOfCommands() {
    const std::vector<std::string> commands = {"start", "stop", "restart", "remove", "update"};
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t a = 0; a < commands.size(); ++a) {
        for (std::size_t b = a; b < commands.size(); ++b) pairs.emplace_back(commands[a], commands[b]);
    }
    return pairs;
}

INSTANTIATE_TEST_SUITE_P(EveryPair, LifecyclePairRaceTest, testing::ValuesIn(EveryPairOfCommands()),
                         [](const testing::TestParamInfo<std::pair<std::string, std::string>>& info) {
                             return info.param.first + "_vs_" + info.param.second;
                         });

// A setting saved while the instance is being stopped is never lost.
TEST_F(LifecycleRaceTest, ASettingSavedDuringAStopIsKept) {
    for (int round = 0; round < 4; ++round) {
        ASSERT_EQ(Kel({"start", id, "--non-interactive"}).status, 0);
        ASSERT_EQ(Kel({"config", "set", id, "concurrency", "1"}).status, 0);
        test::KelProcess stop({"stop", id}, RunOptions());
        test::KelProcess start({"start", id, "--non-interactive", "--set", "concurrency=4"}, RunOptions());
        const KelRun stopped = stop.Wait();
        const KelRun started = start.Wait();
        EXPECT_EQ(stopped.status, 0) << stopped.err;
        EXPECT_EQ(started.status, 0) << started.err;
        const RegistryEntry entry = Entry(id);
        ASSERT_TRUE(entry.config);
        EXPECT_EQ(entry.config->at("concurrency"), "4") << "round " << round << ": " << started.out;
        ReapOrphans();
        ExpectRegistryMatchesProcesses("stop vs start --set, round " + std::to_string(round));
    }
}

}  // namespace
}  // namespace kel::runner
