// The runner-instance commands end to end: a loopback file server, real runner
// processes, the registry and files on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "base/files.hpp"
#include "cli/runner_output.hpp"
#include "runner/instances.hpp"
#include "runner/lifecycle.hpp"
#include "runner/process_manager.hpp"
#include "runner/registry.hpp"
#include "support/file_server.hpp"
#include "support/manual_clock.hpp"
#include "support/pty_run.hpp"
#include "support/run_kel.hpp"
#include "support/runner_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kel::runner {
namespace {

using namespace std::chrono_literals;
using test::FileRoute;
using test::KelOptions;
using test::KelRun;
using test::ReadTextFile;

using RunnerCommandsTest = test::RunnerFixture;

// Each test runs the kel tool through the fixture's Kel, KelOnTerminal or RunKel helpers and then
// checks the exit status and exact output text. It also checks the registry records read back
// through OpenRegistry and Entry, and the files left under KelDir and each instance directory. The
// fixture's server keeps a list of requests, so a test can count them to prove whether a command
// downloaded anything. Some tests skip the binary and call StopAndRecord directly with a chosen
// ProcessManager, to control the clock or the signalling result. Inside one test the steps run in
// order, and later commands act on the instance id taken from an earlier install.
TEST_F(RunnerCommandsTest, InstallStartStopRestartRemove) {
    // --non-interactive keeps install from prompting, so the two --set values are the whole
    // config, and --start launches the runner right after the download.
    const KelRun install = Kel({"install", "shell", "--set", "url=https://app.example/", "--set", "token=SECRET",
                                "--start", "--non-interactive"});
    ASSERT_EQ(install.status, 0) << install.err;
    std::smatch match;
    // The id ends in eight hex digits that are only known after the run, so it is captured here
    // and then spliced into the exact stdout expected below.
    ASSERT_TRUE(std::regex_search(install.out, match, std::regex("Instance ID: (shell-[0-9a-f]{8})\n")));
    const std::string id = match[1];
    // The registry record gives the PID that the expected "started (PID n)" line must contain.
    RegistryEntry installed = Entry(id);
    EXPECT_EQ(install.out,
              "Downloading runner \"shell\" for linux...\n"
              "Runner \"shell\" installed successfully.\n"
              "Instance ID: " +
                  id +
                  "\n"
                  "Config: 2 setting(s) applied.\n"
                  "Instance \"" +
                  id + "\" started (PID " + std::to_string(installed.pid) + ").\n");
    // Download progress goes to stderr: each update starts with a carriage return so it overwrites
    // the line, and only the last update, at 100%, ends with a newline.
    EXPECT_TRUE(install.err.starts_with("\rDownloading... ")) << install.err;
    EXPECT_NE(install.err.find("100% ("), std::string::npos);
    EXPECT_TRUE(install.err.ends_with(")\n"));

    EXPECT_EQ(installed.state, "running");
    EXPECT_EQ(installed.version, "1.4.2");
    EXPECT_EQ(installed.os, "linux");
    EXPECT_EQ(installed.binaryPath, InstanceDir(id) + "/binary");
    // Keys come out sorted (token before url), whatever order --set gave them in, with two-space
    // indentation and no trailing newline.
    EXPECT_EQ(ReadTextFile(InstanceDir(id) + "/config.json"),
              "{\n  \"token\": \"SECRET\",\n  \"url\": \"https://app.example/\"\n}");
    // Both the config, which holds the token, and the registry must be readable and writable by
    // the owner only.
    struct stat info {};
    ::stat((InstanceDir(id) + "/config.json").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ::stat((KelDir() + "/registry.json").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The plugin binary and its version stay cached under plugins/shell; the start from the cache
    // further down relies on this.
    EXPECT_EQ(ReadTextFile(KelDir() + "/plugins/shell/version"), "1.4.2\n");
    EXPECT_TRUE(std::filesystem::is_empty(KelDir() + "/tmp")) << "the download is removed";
    // The test runner writes each argument to its log as "arg: --key=value" in sorted key order,
    // so the log shows exactly what the config passed.
    WaitForLog(id, "arg: --url=https://app.example/");
    EXPECT_NE(ReadTextFile(LogPath(id)).find("arg: --token=SECRET\narg: --url=https://app.example/\n"),
              std::string::npos);

    const KelRun stop = Kel({"stop", id});
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(stop.out, "Instance \"" + id + "\" stopped.\n");
    const RegistryEntry stopped = Entry(id);
    EXPECT_EQ(stopped.state, "stopped");
    EXPECT_EQ(stopped.pid, 0);
    // Stop changes state and pid but must keep the timestamp from install.
    EXPECT_EQ(stopped.updatedAt, installed.updatedAt) << "stop leaves updated_at alone";
    EXPECT_FALSE(ProcessAlive(static_cast<pid_t>(installed.pid)));
    // A second stop is not treated as an error; it only reports that nothing is running.
    EXPECT_EQ(Kel({"stop", id}).out, "Instance \"" + id + "\" is not running.\n");

    const KelRun start = Kel({"start", id, "--non-interactive"});
    EXPECT_EQ(start.status, 0);
    const RegistryEntry started = Entry(id);
    EXPECT_EQ(start.out, "Instance \"" + id + "\" started (PID " + std::to_string(started.pid) + ").\n");
    // Starting an active instance changes nothing; with --set the new value is still written to
    // config.json (checked below), but the runner keeps its old arguments until a restart.
    EXPECT_EQ(Kel({"start", id}).out,
              "Instance \"" + id + "\" is already active.\nTo reconfigure: kel restart " + id + "\n");
    EXPECT_EQ(Kel({"start", id, "--set", "name=edge"}).out,
              "Instance \"" + id + "\" is already active (config saved). Restart to apply.\n");
    EXPECT_NE(ReadTextFile(InstanceDir(id) + "/config.json").find("\"name\": \"edge\""), std::string::npos);
    // The log is appended across starts, so the count of 2 waits for the second "runner started"
    // line rather than the first.
    WaitForLog(id, "runner started", 2);

    // Restart merges the new --set value into the saved config, so name=edge from the earlier
    // start is kept next to concurrency=4.
    const KelRun restart = Kel({"restart", id, "--non-interactive", "--set", "concurrency=4"});
    EXPECT_EQ(restart.status, 0) << restart.err;
    const RegistryEntry restarted = Entry(id);
    EXPECT_EQ(restart.out, "Instance \"" + id + "\" restarted (PID " + std::to_string(restarted.pid) + ").\n");
    EXPECT_NE(restarted.pid, started.pid);
    EXPECT_EQ(restarted.config->at("concurrency"), "4");
    WaitForLog(id, "runner started", 3);
    // rfind looks at the last run's arguments only, which must include both the merged keys and
    // the old token.
    EXPECT_NE(ReadTextFile(LogPath(id)).rfind("arg: --concurrency=4\narg: --name=edge\narg: --token=SECRET\n"),
              std::string::npos);

    // A plugin name rather than an instance id creates a new instance from the cached binary.
    const KelRun fromCache = Kel({"start", "shell", "--non-interactive", "--set", "url=u", "--set", "token=t"});
    EXPECT_EQ(fromCache.status, 0) << fromCache.err;
    EXPECT_TRUE(
        std::regex_match(fromCache.out, std::regex("Created instance \"(shell-[0-9a-f]{8})\" from plugin \"shell\"\\.\n"
                                                   "Instance \"\\1\" started \\(PID [0-9]+\\)\\.\n")))
        << fromCache.out;
    // The single request is the first install's download.
    EXPECT_EQ(server.Requests().size(), 1u) << "a start from the cache downloads nothing";
    EXPECT_EQ(OpenRegistry().List()->size(), 2u);

    // Remove ends the live runner and deletes the instance directory and registry entry, but
    // leaves the shared plugin cache in place.
    const KelRun remove = Kel({"remove", id});
    EXPECT_EQ(remove.status, 0);
    EXPECT_EQ(remove.out, "Runner instance \"" + id + "\" removed successfully.\n");
    EXPECT_FALSE(std::filesystem::exists(InstanceDir(id)));
    EXPECT_FALSE(OpenRegistry().Get(id));
    EXPECT_FALSE(ProcessAlive(static_cast<pid_t>(restarted.pid)));
    EXPECT_TRUE(std::filesystem::exists(KelDir() + "/plugins/shell/binary"));
}

// Without --set the stored config is empty and config.json is exactly "{}"; with --set only the
// given keys are stored and no defaults are added. Entries are expected in creation order.
TEST_F(RunnerCommandsTest, InstallWithoutStartStoresExactlyTheSetValues) {
    const KelRun plain = Kel({"install", "shell"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out.find("Config:"), std::string::npos);
    const KelRun withSet = Kel({"install", "shell", "--set", "url=a", "--set", "tags=x,y"});
    EXPECT_NE(withSet.out.find("Config: 2 setting(s) applied.\n"), std::string::npos);
    auto entries = OpenRegistry().List();
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].config, Settings{});
    EXPECT_EQ((*entries)[1].config, (Settings{{"tags", "x,y"}, {"url", "a"}}));
    EXPECT_EQ((*entries)[1].state, "stopped");
    EXPECT_EQ(ReadTextFile(InstanceDir((*entries)[0].instanceId) + "/config.json"), "{}");
}

// An empty err means the test checks only the "Error: invalid plugin name " prefix instead of the
// full text.
struct RefusalCase {
    std::vector<std::string> args;
    std::string out;
    std::string err;
};

// Every case must exit with status 1 before any download or registry write; after the loop the
// empty request list and the missing registry.json prove this.
TEST_F(RunnerCommandsTest, BadInputIsRefusedBeforeAnythingHappens) {
    const std::string notFound = "Downloading runner \"nosuch\" for linux...\n";
    const std::vector<RefusalCase> cases = {
        {{"install", "shell", "--set", "foo=1"},
         "",
         "Error: invalid setting(s) for plugin \"shell\": foo\nValid keys: artifact-tmp, concurrency, description, "
         "insecure, name, session-timeout, tags, task-timeout, temporary, token, untagged, url\n"},
        {{"install", "shell", "--set", "=x"}, "", "Error: invalid --set \"=x\" (expected key=value)\n"},
        {{"install", ".."}, "", ""},
        {{"install", "a/b"}, "", ""},
        {{"install", ""}, "", ""},
        {{"start", "../x", "--non-interactive"}, "", ""},
        {{"start", "shell-typo", "--non-interactive"},
         "",
         "Error: plugin \"shell-typo\" is not installed; run: kel install shell-typo\n"},
        {{"stop", "shell-00000000"}, "", "Error: instance \"shell-00000000\" not found\n"},
        {{"restart", "shell-00000000", "--non-interactive"}, "", "Error: instance \"shell-00000000\" not found\n"},
        {{"remove", "shell-00000000"}, "", "Error: instance \"shell-00000000\" not found\n"},
        {{"restart", "x", "--set", "novalue"}, "", "Error: invalid --set \"novalue\" (expected key=value)\n"},
    };
    for (const RefusalCase& c : cases) {
        // Failures inside the loop are labelled with the arguments of the case that failed.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const KelRun run = Kel(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        if (c.err.empty()) {
            EXPECT_TRUE(run.err.starts_with("Error: invalid plugin name ")) << run.err;
        } else {
            EXPECT_EQ(run.err, c.err);
        }
    }
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(std::filesystem::exists(KelDir() + "/registry.json"));
}

// The "Downloading" line is printed before the 404, but afterwards no registry, temporary file or
// plugin directory may be left behind.
TEST_F(RunnerCommandsTest, UnknownPluginOnTheServerCreatesNothing) {
    const KelRun run = Kel({"install", "nosuch"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Downloading runner \"nosuch\" for linux...\n");
    EXPECT_EQ(run.err, "Error: failed to download runner from http://files.kel.test/runners/linux/nosuch: HTTP 404\n");
    EXPECT_FALSE(std::filesystem::exists(KelDir() + "/registry.json"));
    EXPECT_TRUE(std::filesystem::is_empty(KelDir() + "/tmp"));
    EXPECT_FALSE(std::filesystem::exists(KelDir() + "/plugins/nosuch"));
}

// A registry that cannot be parsed gives status 2, not 1, and none of the four commands may
// rewrite the file.
TEST_F(RunnerCommandsTest, UnreadableRegistryFailsWithStatusTwoAndStaysAsItWas) {
    test::WriteTextFile(KelDir() + "/registry.json", "{broken");
    for (const auto& args : std::vector<std::vector<std::string>>{{"stop", "x"},
                                                                  {"remove", "x"},
                                                                  {"restart", "x", "--non-interactive"},
                                                                  {"start", "x", "--non-interactive"}}) {
        const KelRun run = Kel(args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_TRUE(run.err.starts_with("Error: failed to read registry: failed to parse registry file: ")) << run.err;
    }
    EXPECT_EQ(ReadTextFile(KelDir() + "/registry.json"), "{broken");
}

// Two start processes race on a stopped instance for five rounds: exactly one may start the runner
// while the other sees it active. After each stop no runner may be alive, which shows the losing
// side did not spawn a second one.
TEST_F(RunnerCommandsTest, OfTwoRacingStartsOneStartsTheRunnerAndTheOtherFindsItRunning) {
    const std::string id = InstallStarted();
    ASSERT_EQ(Kel({"stop", id}).status, 0);
    for (int round = 0; round < 5; ++round) {
        test::KelProcess first({"start", id, "--non-interactive"}, RunOptions());
        test::KelProcess second({"start", id, "--non-interactive"}, RunOptions());
        const KelRun runs[] = {first.Wait(), second.Wait()};
        int started = 0;
        int foundRunning = 0;
        for (const KelRun& run : runs) {
            EXPECT_EQ(run.status, 0) << run.err;
            started += run.out.find("\" started (PID ") != std::string::npos;
            foundRunning += run.out.starts_with("Instance \"" + id + "\" is already active.\n");
        }
        EXPECT_EQ(started, 1) << runs[0].out << runs[1].out;
        EXPECT_EQ(foundRunning, 1) << runs[0].out << runs[1].out;
        ASSERT_EQ(Kel({"stop", id}).status, 0);
        EXPECT_EQ(LiveRunners(id).size(), 0u) << "a runner outlived its stop in round " << round;
    }
}

// The words of a path in an error never pass for a missing instance.
TEST_F(RunnerCommandsTest, ARegistryUnderAPathSayingNotFoundIsStillUnreadable) {
    // The home path contains the words "not found", so they show up in the registry error text.
    const std::string oddHome = home / "not found";
    std::filesystem::create_directories(oddHome + "/.kel/registry.json");  // a directory: reading it fails
    KelOptions odd = RunOptions();
    odd.env["HOME"] = oddHome;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"stop", "x"},
             {"logs", "x"},
             {"start", "shell", "--non-interactive", "--set", "url=u", "--set", "token=t"}}) {
        // Each command must fail with status 2, the unreadable-registry code, and not as if the
        // instance were missing.
        const KelRun run = test::RunKel(args, odd);
        EXPECT_EQ(run.status, 2) << args[0] << ": " << run.err;
        EXPECT_TRUE(run.err.starts_with("Error: failed to read registry: ")) << run.err;
    }
    // The start from a plugin name must fail before it creates any runner directory.
    EXPECT_FALSE(std::filesystem::exists(oddHome + "/.kel/runners/shell"));
}

// The runner is killed outside kel, so the recorded PID is dead; stop must still succeed, print
// the normal message and record the instance as stopped.
TEST_F(RunnerCommandsTest, StopOfARunnerThatAlreadyExited) {
    const std::string id = InstallStarted();
    RegistryEntry running = Entry(id);
    ::kill(static_cast<pid_t>(running.pid), SIGKILL);
    ::waitpid(static_cast<pid_t>(running.pid), nullptr, 0);
    const KelRun stop = Kel({"stop", id});
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(stop.out, "Instance \"" + id + "\" stopped.\n");
    EXPECT_EQ(Entry(id).state, "stopped");
}

// The recorded PID now belongs to another program: it must survive stop and remove.
TEST_F(RunnerCommandsTest, RecycledProcessIdIsNeverSignalled) {
    // The instance is installed without starting, and its record is then forged to say "running"
    // with the PID of an unrelated sleep process started in another directory.
    ASSERT_EQ(Kel({"install", "shell"}).status, 0);
    const std::string id = OpenRegistry().List()->front().instanceId;
    auto unrelated = ProcessManager().Start("/bin/sleep", {"30"}, home / "elsewhere");
    ASSERT_TRUE(unrelated);
    RegistryEntry recorded = Entry(id);
    recorded.state = "running";
    recorded.pid = *unrelated;
    ASSERT_TRUE(OpenRegistry().Update(recorded));

    // Stop must still report success and clear the record, while the unrelated process stays
    // alive.
    const KelRun stop = Kel({"stop", id});
    EXPECT_EQ(stop.out, "Instance \"" + id + "\" stopped.\n");
    EXPECT_TRUE(ProcessAlive(*unrelated));
    // The forged record is written again so that remove faces the same PID; the sleep process is
    // killed at the end as cleanup.
    ASSERT_TRUE(OpenRegistry().Update(recorded));
    EXPECT_EQ(Kel({"remove", id}).status, 0);
    EXPECT_TRUE(ProcessAlive(*unrelated));
    ::kill(*unrelated, SIGKILL);
}

// The download is replaced with a shell script that prints its arguments and exits cleanly on
// SIGTERM. The stop must print no warning, and the script's "bye" must reach the log.
TEST_F(RunnerCommandsTest, ScriptRunnerIsStoppedGracefully) {
    server.Serve(test::RunnerPath("shell"),
                 FileRoute{200,
                           "#!/bin/sh\necho \"script runner $*\"\ntrap 'echo bye; exit 0' TERM\n"
                           "while :; do sleep 0.1; done\n",
                           "",
                           {},
                           false});
    const std::string id = InstallStarted();
    WaitForLog(id, "script runner --token=SECRET --url=https://app.example/");
    const KelRun stop = Kel({"stop", id});
    EXPECT_EQ(stop.out, "Instance \"" + id + "\" stopped.\n");
    EXPECT_EQ(stop.err, "");
    WaitForLog(id, "bye");
}

// The stop command's own path, with the 30-second time-out run on a test clock.
TEST_F(RunnerCommandsTest, RunnerIgnoringSigtermIsKilledAfterThirtySeconds) {
    // This variable makes the test runner ignore SIGTERM, which forces the stop path to time out.
    KelOptions withEnv = RunOptions();
    withEnv.env["KEL_TEST_RUNNER_IGNORE_TERM"] = "1";
    const KelRun install = test::RunKel({"install", "shell", "--start", "--non-interactive"}, withEnv);
    ASSERT_EQ(install.status, 0) << install.err;
    const RegistryEntry running = OpenRegistry().List()->front();
    WaitForLog(running.instanceId, "runner started");

    // ProcessManager waits on the manual clock, so the 30-second grace period passes at once and
    // Elapsed must read exactly 30s.
    test::ManualClock clock;
    RegistryEntry record = running;
    cli::ConsoleSteps steps;
    testing::internal::CaptureStderr();
    // The result is true for a graceful exit and false for a force-kill. An error is a separate
    // outcome, so ASSERT_TRUE then EXPECT_FALSE means it succeeded by force-killing.
    auto graceful = StopAndRecord(record, OpenRegistry(), "failed to stop process", steps, ProcessManager(clock));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(graceful);
    EXPECT_FALSE(*graceful);
    EXPECT_EQ(clock.Elapsed(), 30s);
    EXPECT_EQ(err, "Warning: instance \"" + running.instanceId + "\" (PID " + std::to_string(running.pid) +
                       ") did not terminate within 30 seconds, force-killed.\n");
    // The instance is recorded as stopped even though the runner had to be killed.
    EXPECT_EQ(Entry(running.instanceId).state, "stopped");
    // SIGKILL is sent, not waited for: the process goes as soon as the kernel gets to it.
    bool gone = false;
    // The loop polls for up to 250 × 20 ms = 5 seconds.
    for (int i = 0; i < 250 && !gone; ++i) {
        gone = !ProcessAlive(static_cast<pid_t>(running.pid));
        if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone);
}

// A runner that kel may not signal (another user's process, say): nothing is recorded.
TEST_F(RunnerCommandsTest, AStopThatCannotSignalTheRunnerChangesNothing) {
    // GracefulStop is overridden to always fail with EPERM, as if the signal were refused.
    class NotPermitted final : public ProcessManager {
        Result<bool> GracefulStop(pid_t, std::chrono::milliseconds) const override {
            return Fail(Error::FromErrno(EPERM, "kill").Wrap("failed to send SIGTERM to process 7"));
        }
    };
    const std::string id = InstallStarted();
    RegistryEntry record = Entry(id);
    cli::ConsoleSteps steps;
    auto stopped = StopAndRecord(record, OpenRegistry(), "failed to stop process", steps, NotPermitted());
    ASSERT_FALSE(stopped);
    testing::internal::CaptureStderr();
    // ReportFailure prints the wrapped messages outermost first, joined by ": ", and maps this
    // failure to exit code 2.
    EXPECT_EQ(cli::ReportFailure(stopped.error()).code, 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "Error: failed to stop process: failed to send SIGTERM to process 7: kill: operation not permitted\n");
    // Because the signal failed, the registry must still show the instance running with its old
    // PID.
    EXPECT_EQ(Entry(id).state, "running");
    EXPECT_EQ(Entry(id).pid, record.pid);
}

TEST_F(RunnerCommandsTest, PermissionFailureOnTheBaseDirectory) {
    // The test is skipped unless run as root, because switching to the unprivileged user requires
    // root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run kel as an unprivileged user";
    const std::string lockedHome = home / "locked";
    std::filesystem::create_directories(lockedHome);
    ::chmod(home.path().c_str(), 0755);
    ::chmod(lockedHome.c_str(), 0755);  // owned by root: nobody cannot create .kel in it
    KelOptions asNobody = RunOptions();
    asNobody.env["HOME"] = lockedHome;
    // setpriv runs kel as nobody, who can enter the root-owned 0755 home but cannot create .kel in
    // it.
    asNobody.wrapper = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    const KelRun run = test::RunKel({"install", "shell"}, asNobody);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "Error: permission denied: cannot create directory " + lockedHome +
                           "/.kel (try running with elevated privileges)\n");
    // The permission failure comes before any download.
    EXPECT_TRUE(server.Requests().empty());
}

// KelOnTerminal runs kel on a terminal with the given input; a plain install shows no config
// prompts even there.
TEST_F(RunnerCommandsTest, TerminalPromptsBeforeDownloading) {
    const KelRun quiet = KelOnTerminal({"install", "shell"}, "");
    EXPECT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.out.find("Configure plugin"), std::string::npos);

    // The input answers url and token, then ten empty lines keep each remaining default; the --set
    // value tags=a is shown as the bracketed default.
    const KelRun prompted =
        KelOnTerminal({"install", "shell", "--start", "--set", "tags=a"}, "https://app/\nsecret\n\n\n\n\n\n\n\n\n\n\n");
    EXPECT_EQ(prompted.status, 0) << prompted.out;
    const auto configure = prompted.out.find("Configure plugin \"shell\" — Enter keeps the value in [brackets].\n");
    const auto download = prompted.out.find("Downloading runner \"shell\" for linux...");
    ASSERT_NE(configure, std::string::npos) << prompted.out;
    // The prompts must finish before the download starts, so bad answers cost no download.
    EXPECT_LT(configure, download);
    EXPECT_NE(prompted.out.find("  Tags (comma-separated) [a]: "), std::string::npos);
    auto entries = OpenRegistry().List();
    ASSERT_EQ(entries->size(), 2u);
    const Settings& settings = *(*entries)[1].config;
    EXPECT_EQ(settings.at("url"), "https://app/");
    EXPECT_EQ(settings.at("token"), "secret");
    EXPECT_EQ(settings.at("tags"), "a");
    EXPECT_EQ(settings.at("untagged"), "true");
    // The prompted values plus the kept defaults, such as untagged=true, add up to nine stored
    // settings.
    EXPECT_EQ(settings.size(), 9u);
}

// The mistyped id is not in the registry, so it is taken as a plugin name: the prompts run first,
// and only then does the not-installed check fail.
TEST_F(RunnerCommandsTest, MistypedIdPromptsThenSaysThePluginIsNotInstalled) {
    const KelRun run = KelOnTerminal({"start", "shel-1234"}, "u\nt\n\n\n\n\n\n\n\n\n\n\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Configure plugin \"shel-1234\""), std::string::npos);
    EXPECT_TRUE(run.out.ends_with("Error: plugin \"shel-1234\" is not installed; run: kel install shel-1234\n"))
        << run.out;
}

TEST_F(RunnerCommandsTest, InputEndingAtARequiredPromptFails) {
    // "\x04" is the terminal end-of-file character, so input ends at the first required prompt
    // (url); this fails with status 1 before any download.
    const KelRun run = KelOnTerminal({"install", "shell", "--start"}, "\x04");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with("Error: failed to read url: EOF\n")) << run.out;
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace kel::runner
