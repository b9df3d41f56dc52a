// The Compose operations in-process against the docker stand-in: the stale-network retry
// and the removal of renamed and retired containers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/compose.hpp"
#include "platform/execer.hpp"
#include "support/docker_stub.hpp"
#include "support/restore_env.hpp"
#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

using Args = std::vector<std::string>;

// In-process: the retry, the captured form and the container removals.
class ComposeOperationsTest : public ::testing::Test {
protected:
    void SetUp() override { docker.UseInThisProcess(); }

    test::RestoreEnvOnExit keepPath{"PATH"};
    test::DockerStub docker;
    test::TempDir install;
    RealExecer execer;
};

TEST_F(ComposeOperationsTest, StaleNetworkIsRetriedOnceWithForceRecreate) {
    docker.Rule("compose up *", 1, "Error: Network abc_default Not Found\n", true);
    ASSERT_TRUE(ComposeUpQuiet(execer, install.path(), {"postgres", "minio"}));
    // The retry repeats the same services with --force-recreate added just before them.
    EXPECT_EQ(
        docker.CallArgs(),
        (std::vector<Args>{{"compose", "up", "-d", "--remove-orphans", "postgres", "minio"},
                           {"compose", "up", "-d", "--remove-orphans", "--force-recreate", "postgres", "minio"}}));

    // Lower-case wording still counts as stale-network output, and the two one-shot rules answer
    // the first attempt and the retry in turn.
    docker.Rule("compose up *", 1, "network x not found\n", true);
    docker.Rule("compose up *", 1, "still broken\n", true);
    auto second = ComposeUpQuiet(execer, install.path(), {"postgres", "minio"});
    ASSERT_FALSE(second);
    // Only the retry's output reaches the error, after the docker compose up prefix that
    // ComposeUpQuiet adds.
    EXPECT_EQ(second.error().message(), "docker compose up [postgres minio]: exit status 1\nstill broken\n");

    docker.Rule("compose up *", 2, "image pull failed\n", true);
    auto other = ComposeUp(execer, install.path(), {});
    ASSERT_FALSE(other);
    // ComposeUp reports the bare exit status and output, with no prefix.
    EXPECT_EQ(other.error().message(), "exit status 2\nimage pull failed\n");
    // Two calls for each of the first two runs plus one here makes five.
    EXPECT_EQ(docker.CallArgs().size(), 5u) << "no retry without the stale-network words";
}

TEST_F(ComposeOperationsTest, RenamedAndRetiredContainersAreRemoved) {
    // gateway alone is not a renamed name, so nothing is removed.
    StopLegacyRenamedServices(execer, install.path(), {"gateway"});
    EXPECT_TRUE(docker.Calls().empty());
    StopLegacyRenamedServices(execer, install.path(), {"gateway", "velkarin_web"});
    // With an execer the four llama containers are removed; the nullptr call below adds no call at
    // all.
    StopRemovedLlamaSidecars(&execer, install.path());
    StopRemovedLlamaSidecars(nullptr, install.path());
    EXPECT_EQ(docker.CallArgs(), (std::vector<Args>{{"compose", "rm", "-sf", "velkarin-web"},
                                                    {"compose", "rm", "-sf", "llama-planner"},
                                                    {"compose", "rm", "-sf", "llama-diagram"},
                                                    {"compose", "rm", "-sf", "llama-fill"},
                                                    {"compose", "rm", "-sf", "llama-server"}}));
    for (const auto& call : docker.Calls()) EXPECT_EQ(call.cwd, install.path());
}

}  // namespace
}  // namespace kel::platform
