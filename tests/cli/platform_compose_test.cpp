// `kel platform down|ps|logs` against the docker stand-in, and the check of a real docker.
#include <gtest/gtest.h>

#include "platform/compose.hpp"
#include "platform/execer.hpp"
#include "support/docker_stub.hpp"
#include "support/run_kel.hpp"
#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

using Args = std::vector<std::string>;
using test::KelRun;

// Drives the kel binary against a docker stub and checks the exact docker calls it makes for
// platform down, ps and logs. Each run makes two environment checks (compose version, then info)
// before one compose command. The fixture gives every run a working directory apart from the
// install directory, so the recorded cwd of each call shows which step ran where. Other tests
// cover how the install directory is chosen, which failed check stops a run and with what message,
// and how the stub's output and exit status pass through. The last test probes a real docker and
// skips unless a check fails there.
const Args kComposeVersion{"compose", "version"};
const Args kInfo{"info"};

class PlatformComposeTest : public ::testing::Test {
protected:
    test::KelOptions RunOptions() const {
        test::KelOptions o;
        o.env = docker.Environment();
        // INSTALL_DIR is cleared so the runner's own environment cannot choose the install
        // directory; tests that need it set it on a copy of these options.
        o.env["INSTALL_DIR"] = std::nullopt;
        // kel runs in work, not in install, so a call's cwd tells the checks apart from the
        // compose command.
        o.workingDir = work.path();
        return o;
    }
    KelRun Kel(const Args& args) const { return test::RunKel(args, RunOptions()); }

    test::DockerStub docker;
    test::TempDir work;
    test::TempDir install;
};

TEST_F(PlatformComposeTest, DownPsLogsFollowTheContract) {
    const std::string dir = install.path();
    EXPECT_EQ(Kel({"platform", "down", "--dir", dir}).status, 0);
    EXPECT_EQ(Kel({"platform", "down", "--dir", dir, "-v"}).status, 0);
    EXPECT_EQ(Kel({"platform", "ps", "--dir", dir}).status, 0);
    EXPECT_EQ(Kel({"platform", "logs", "--dir", dir}).status, 0);
    // The last expected call shows -n 50 turned into --tail 50, -f moved ahead of it and the
    // service names placed last.
    EXPECT_EQ(Kel({"platform", "logs", "--dir", dir, "-n", "50", "gateway", "auth", "--since", "42m", "-f"}).status, 0);
    const auto calls = docker.Calls();
    const std::vector<Args> expected = {
        kComposeVersion, kInfo, {"compose", "down"},
        kComposeVersion, kInfo, {"compose", "down", "-v"},
        kComposeVersion, kInfo, {"compose", "ps"},
        kComposeVersion, kInfo, {"compose", "logs"},
        kComposeVersion, kInfo, {"compose", "logs", "-f", "--tail", "50", "--since", "42m", "gateway", "auth"},
    };
    EXPECT_EQ(docker.CallArgs(), expected);
    // Every command yields three calls, so i % 3 == 2 picks the compose command itself (calls 2,
    // 5, 8, ...), which must run in the --dir directory.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].cwd, i % 3 == 2 ? dir : work.path()) << "call " << i;  // the checks run where kel runs
    }
}

TEST_F(PlatformComposeTest, DirectoryFromFlagEnvironmentOrDefault) {
    test::KelOptions fromEnv = RunOptions();
    fromEnv.env["INSTALL_DIR"] = install.path();
    EXPECT_EQ(test::RunKel({"platform", "ps"}, fromEnv).status, 0);
    // With no --dir flag, INSTALL_DIR decides where compose runs.
    EXPECT_EQ(docker.Calls().back().cwd, install.path());

    // The empty value does not fall back to INSTALL_DIR; compose then runs in kel's own working
    // directory.
    EXPECT_EQ(test::RunKel({"platform", "ps", "--dir", ""}, fromEnv).status, 0);
    EXPECT_EQ(docker.Calls().back().cwd, work.path()) << "an empty --dir given on the command line wins";

    const KelRun missing = Kel({"platform", "ps"});  // the default /opt/tarnwick does not exist here
    // With neither flag nor variable set, kel falls back to its default directory and fails with
    // status 1.
    EXPECT_EQ(missing.status, 1);
}

TEST_F(PlatformComposeTest, EnvironmentChecksComeFirst) {
    test::KelOptions noDocker = RunOptions();
    // With PATH pointing nowhere, docker cannot be found, so the run fails before any call reaches
    // the stub.
    noDocker.env["PATH"] = "/nonexistent";
    const KelRun missing = test::RunKel({"platform", "down", "--dir", install.path()}, noDocker);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Error: docker is required but was not found in PATH\n");
    EXPECT_TRUE(docker.Calls().empty());

    // The trailing true limits the rule to one call, which is why the next run's compose version
    // passes and info is reached, as the expected call list below shows.
    docker.Rule("compose version", 1, "unknown command", true);
    EXPECT_EQ(Kel({"platform", "ps", "--dir", install.path()}).err, "Error: docker compose v2 plugin is required\n");
    docker.Rule("info", 1, "Cannot connect to the Docker daemon", true);
    EXPECT_EQ(Kel({"platform", "logs", "--dir", install.path()}).err,
              "Error: docker daemon is unavailable (no permission or not running)\n");
    // The failed compose version stops the first run before info, and the failed info stops the
    // second before any compose command.
    EXPECT_EQ(docker.CallArgs(), (std::vector<Args>{kComposeVersion, kComposeVersion, kInfo}));
}

TEST_F(PlatformComposeTest, StreamedOutputAndFailures) {
    docker.Rule("compose ps", 0, "NAME   STATUS\nweb    Up\n");
    const KelRun ps = Kel({"platform", "ps", "--dir", install.path()});
    EXPECT_EQ(ps.status, 0);
    EXPECT_EQ(ps.out, "NAME   STATUS\nweb    Up\n");

    docker.Rule("compose down", 3, "no such project\n");
    const KelRun down = Kel({"platform", "down", "--dir", install.path()});
    EXPECT_EQ(down.status, 1);
    // The stub's stderr is streamed as it runs, then kel's error repeats that output after the
    // exit status; the stub's exit 3 still ends kel with status 1.
    EXPECT_EQ(down.err, "no such project\nError: exit status 3\nno such project\n\n");
}

// On a machine whose docker lacks the Compose plugin or a daemon, the check says which.
TEST(RealDocker, CheckEnvNamesWhatIsMissing) {
    RealExecer execer;
    // Only a machine with a docker client and a failing check can exercise this, so both other
    // cases skip.
    if (!execer.LookPath("docker")) GTEST_SKIP() << "no docker client on this machine";
    auto checked = CheckEnv(execer);
    if (checked) GTEST_SKIP() << "this machine has a working docker daemon";
    EXPECT_TRUE(checked.error().message() == "docker compose v2 plugin is required" ||
                checked.error().message() == "docker daemon is unavailable (no permission or not running)")
        << checked.error().message();
}

}  // namespace
}  // namespace kel::platform
