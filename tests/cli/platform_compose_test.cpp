// `kel platform down|ps|logs` and the shared Compose operations against the docker stand-in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/compose.hpp"
#include "platform/execer.hpp"
#include "platform/options.hpp"
#include "support/docker_stub.hpp"
#include "support/run_kel.hpp"
#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

using Args = std::vector<std::string>;
using test::KelRun;

const Args kComposeVersion{"compose", "version"};
const Args kInfo{"info"};

class PlatformComposeTest : public ::testing::Test {
protected:
    test::KelOptions options() const {
        test::KelOptions o;
        o.env = docker.Environment();
        o.env["INSTALL_DIR"] = std::nullopt;
        o.workingDir = work.path();
        return o;
    }
    KelRun kel(const Args& args) const { return test::RunKel(args, options()); }

    test::DockerStub docker;
    test::TempDir work;
    test::TempDir install;
};

TEST_F(PlatformComposeTest, DownPsLogsFollowTheContract) {
    const std::string dir = install.path();
    EXPECT_EQ(kel({"platform", "down", "--dir", dir}).status, 0);
    EXPECT_EQ(kel({"platform", "down", "--dir", dir, "-v"}).status, 0);
    EXPECT_EQ(kel({"platform", "ps", "--dir", dir}).status, 0);
    EXPECT_EQ(kel({"platform", "logs", "--dir", dir}).status, 0);
    EXPECT_EQ(kel({"platform", "logs", "--dir", dir, "-n", "50", "gateway", "auth", "--since", "42m", "-f"}).status, 0);
    const auto calls = docker.Calls();
    const std::vector<Args> expected = {
        kComposeVersion, kInfo, {"compose", "down"},
        kComposeVersion, kInfo, {"compose", "down", "-v"},
        kComposeVersion, kInfo, {"compose", "ps"},
        kComposeVersion, kInfo, {"compose", "logs"},
        kComposeVersion, kInfo, {"compose", "logs", "-f", "--tail", "50", "--since", "42m", "gateway", "auth"},
    };
    EXPECT_EQ(docker.CallArgs(), expected);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].cwd, i % 3 == 2 ? dir : work.path()) << "call " << i;  // the checks run where kel runs
    }
}

TEST_F(PlatformComposeTest, DirectoryFromFlagEnvironmentOrDefault) {
    test::KelOptions fromEnv = options();
    fromEnv.env["INSTALL_DIR"] = install.path();
    EXPECT_EQ(test::RunKel({"platform", "ps"}, fromEnv).status, 0);
    EXPECT_EQ(docker.Calls().back().cwd, install.path());

    EXPECT_EQ(test::RunKel({"platform", "ps", "--dir", ""}, fromEnv).status, 0);
    EXPECT_EQ(docker.Calls().back().cwd, work.path()) << "an empty --dir given on the command line wins";

    const KelRun missing = kel({"platform", "ps"});  // the default /opt/tarnwick does not exist here
    EXPECT_EQ(missing.status, 1);
}

TEST_F(PlatformComposeTest, EnvironmentChecksComeFirst) {
    test::KelOptions noDocker = options();
    noDocker.env["PATH"] = "/nonexistent";
    const KelRun missing = test::RunKel({"platform", "down", "--dir", install.path()}, noDocker);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Error: docker is required but was not found in PATH\n");
    EXPECT_TRUE(docker.Calls().empty());

    docker.Rule("compose version", 1, "unknown command", true);
    EXPECT_EQ(kel({"platform", "ps", "--dir", install.path()}).err, "Error: docker compose v2 plugin is required\n");
    docker.Rule("info", 1, "Cannot connect to the Docker daemon", true);
    EXPECT_EQ(kel({"platform", "logs", "--dir", install.path()}).err,
              "Error: docker daemon is unavailable (no permission or not running)\n");
    EXPECT_EQ(docker.CallArgs(), (std::vector<Args>{kComposeVersion, kComposeVersion, kInfo}));
}

TEST_F(PlatformComposeTest, StreamedOutputAndFailures) {
    docker.Rule("compose ps", 0, "NAME   STATUS\nweb    Up\n");
    const KelRun ps = kel({"platform", "ps", "--dir", install.path()});
    EXPECT_EQ(ps.status, 0);
    EXPECT_EQ(ps.out, "NAME   STATUS\nweb    Up\n");

    docker.Rule("compose down", 3, "no such project\n");
    const KelRun down = kel({"platform", "down", "--dir", install.path()});
    EXPECT_EQ(down.status, 1);
    EXPECT_EQ(down.err, "no such project\nError: exit status 3\nno such project\n\n");
}

// In-process: the retry, the captured form and the container removals.
class ComposeOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        savedPath = path != nullptr ? path : "";
        docker.UseInThisProcess();
    }
    void TearDown() override { ::setenv("PATH", savedPath.c_str(), 1); }

    test::DockerStub docker;
    test::TempDir install;
    realExecer execer;
    std::string savedPath;
};

TEST_F(ComposeOperationsTest, StaleNetworkIsRetriedOnceWithForceRecreate) {
    docker.Rule("compose up *", 1, "Error: Network abc_default Not Found\n", true);
    ASSERT_TRUE(ComposeUpQuiet(execer, install.path(), {"postgres", "minio"}));
    EXPECT_EQ(
        docker.CallArgs(),
        (std::vector<Args>{{"compose", "up", "-d", "--remove-orphans", "postgres", "minio"},
                           {"compose", "up", "-d", "--remove-orphans", "--force-recreate", "postgres", "minio"}}));

    docker.Rule("compose up *", 1, "network x not found\n", true);
    docker.Rule("compose up *", 1, "still broken\n", true);
    auto second = ComposeUpQuiet(execer, install.path(), {"postgres", "minio"});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "docker compose up [postgres minio]: exit status 1\nstill broken\n");

    docker.Rule("compose up *", 2, "image pull failed\n", true);
    auto other = ComposeUp(execer, install.path(), {});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), "exit status 2\nimage pull failed\n");
    EXPECT_EQ(docker.CallArgs().size(), 5u) << "no retry without the stale-network words";
}

TEST_F(ComposeOperationsTest, RenamedAndRetiredContainersAreRemoved) {
    stopLegacyRenamedServices(execer, install.path(), {"gateway"});
    EXPECT_TRUE(docker.Calls().empty());
    stopLegacyRenamedServices(execer, install.path(), {"gateway", "velkarin_web"});
    StopRemovedLlamaSidecars(&execer, install.path());
    StopRemovedLlamaSidecars(nullptr, install.path());
    EXPECT_EQ(docker.CallArgs(), (std::vector<Args>{{"compose", "rm", "-sf", "velkarin-web"},
                                                    {"compose", "rm", "-sf", "llama-planner"},
                                                    {"compose", "rm", "-sf", "llama-diagram"},
                                                    {"compose", "rm", "-sf", "llama-fill"},
                                                    {"compose", "rm", "-sf", "llama-server"}}));
    for (const auto& call : docker.Calls()) EXPECT_EQ(call.cwd, install.path());
}

TEST(RealExecer, CapturesStreamsAndLooksUp) {
    realExecer execer;
    const CapturedOutput both = execer.CombinedOutput("", "sh", {"-c", "echo out; echo err >&2; exit 4"});
    EXPECT_EQ(both.output, "out\nerr\n");
    ASSERT_TRUE(both.error);
    EXPECT_EQ(both.error->message(), "exit status 4");
    const CapturedOutput missing = execer.CombinedOutput("", "no-such-tool-kel", {});
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->message(), "exec: \"no-such-tool-kel\": no such file or directory");
    EXPECT_EQ(execer.LookPath("no-such-tool-kel").error().message(),
              "exec: \"no-such-tool-kel\": executable file not found in $PATH");
    EXPECT_TRUE(execer.LookPath("sh"));

    test::TempDir dir;
    EXPECT_EQ(execer.CombinedOutput(dir.path(), "pwd", {}).output, dir.path() + "\n");

    // A streamed child's output is kept only as a bounded tail for the error text. (Our own
    // standard error is pointed at the null device meanwhile, to keep the test log short.)
    const int savedErr = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    auto failed =
        execer.Stream("", "sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' x >&2; echo; echo last >&2; exit 1"});
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedErr);
    ::close(null);
    ASSERT_FALSE(failed);
    EXPECT_LE(failed.error().message().size(), realExecer::kStreamTail + 32);
    EXPECT_TRUE(failed.error().message().starts_with("exit status 1\n"));
    EXPECT_TRUE(failed.error().message().ends_with("last\n"));
}

TEST(Options, FlagOrEnvironmentOrDefault) {
    ::setenv("KEL_TEST_TAG", "v2", 1);
    EXPECT_EQ(flagOrEnv(true, "KEL_TEST_TAG", "latest"), "latest");
    EXPECT_EQ(flagOrEnv(true, "KEL_TEST_TAG", ""), "");
    EXPECT_EQ(flagOrEnv(false, "KEL_TEST_TAG", "latest"), "v2");
    ::setenv("KEL_TEST_TAG", "", 1);
    EXPECT_EQ(flagOrEnv(false, "KEL_TEST_TAG", "latest"), "latest");
    Options empty;
    const Options filled = empty.withDefaults();
    EXPECT_EQ(filled.Dir, "/opt/tarnwick");
    EXPECT_EQ(filled.Tag, "latest");
    EXPECT_EQ(filled.Registry, "brasvik");
    EXPECT_EQ(filled.PublicScheme, "http");
    EXPECT_EQ(filled.ClientPort, "18080");
    EXPECT_EQ(filled.CentrifugoPort, "18100");
    EXPECT_TRUE(filled.BaseURL.ends_with("/services/prod"));
    EXPECT_EQ(filled.PublicHost, "");
}

// On a machine whose docker lacks the Compose plugin or a daemon, the check says which.
TEST(RealDocker, CheckEnvNamesWhatIsMissing) {
    realExecer execer;
    if (!execer.LookPath("docker")) GTEST_SKIP() << "no docker client on this machine";
    auto checked = CheckEnv(execer);
    if (checked) GTEST_SKIP() << "this machine has a working docker daemon";
    EXPECT_TRUE(checked.error().message() == "docker compose v2 plugin is required" ||
                checked.error().message() == "docker daemon is unavailable (no permission or not running)")
        << checked.error().message();
}

}  // namespace
}  // namespace kel::platform
