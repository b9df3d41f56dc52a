/*
 * Tests ProcessManager, which starts a program in its own process group with stdin at end-of-file
 * and both output streams appended to runner.log in a log directory. It stops a process with
 * SIGTERM, then SIGKILL once a time-out ends, and measures CPU and memory through ps. The fixture
 * records each pid it starts, and its destructor kills and reaps them so a failing test leaves no
 * child behind. Tests that reap a child themselves drop it from that list first. Stop tests pass a
 * test::ManualClock, so the time spent probing can be checked exactly.
 */
#include "runner/process_manager.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/files.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace kel::runner {
namespace {

using namespace std::chrono_literals;
using test::ReadTextFile;
using test::TempDir;

class ProcessManagerTest : public ::testing::Test {
protected:
    // SIGKILL alone would leave a zombie, so each pid is also reaped. Any pid a test has already
    // reaped must be gone from `started`, or a reused pid could be killed here.
    ~ProcessManagerTest() override {
        for (const pid_t pid : started) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Runs the script through /bin/sh -c. On failure it records a non-fatal failure carrying the
    // error text and returns -1, so callers follow it with ASSERT_GT(pid, 0).
    pid_t StartShell(const std::string& script) {
        auto pid = manager.Start("/bin/sh", {"-c", script}, dir / "logs");
        EXPECT_TRUE(pid) << (pid ? "" : pid.error().message());
        if (!pid) return -1;
        started.push_back(*pid);
        return *pid;
    }

    // Waits until the runner has written `text` to its log, so signals are not sent
    // before it has installed its handlers.
    void WaitForLog(const std::string& text) {
        // 200 tries 10 ms apart give the runner about two seconds before the test fails.
        for (int i = 0; i < 200; ++i) {
            // Right after Start the log may not exist yet, so a failed read simply retries.
            auto log = ReadFile(dir / "logs/runner.log");
            if (log && log->find(text) != std::string::npos) return;
            std::this_thread::sleep_for(10ms);
        }
        FAIL() << "the runner never wrote " << text;
    }

    TempDir dir;
    ProcessManager manager;
    std::vector<pid_t> started;
};

// getpgid equal to the pid shows the child leads a group of its own. An equal getsid shows it
// stayed in the test's session. `read` failing shows stdin gives end-of-file, and both "out" and
// "err" show stdout and stderr share the log.
TEST_F(ProcessManagerTest, StartDetachesIntoItsOwnGroupWithLogAndNullInput) {
    const pid_t pid = StartShell("echo out; echo err >&2; read line || echo stdin-empty; sleep 30");
    ASSERT_GT(pid, 0);
    WaitForLog("stdin-empty");
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_EQ(::getsid(pid), ::getsid(0));
    const std::string log = ReadTextFile(dir / "logs/runner.log");
    EXPECT_NE(log.find("out\n"), std::string::npos);
    EXPECT_NE(log.find("err\n"), std::string::npos);
}

// Each start appends to the log instead of truncating it, so the two runs leave both lines in
// order. Each child is reaped here and popped from `started`, so the destructor never signals a
// pid that may have been reused.
TEST_F(ProcessManagerTest, TwoStartsAppendToOneLog) {
    for (const char* word : {"first", "second"}) {
        const pid_t pid = StartShell(std::string("echo ") + word);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
        started.pop_back();
    }
    EXPECT_EQ(ReadTextFile(dir / "logs/runner.log"), "first\nsecond\n");
}

// A binary that does not exist and a regular file standing where the log directory must go each
// fail with their own message prefix.
TEST_F(ProcessManagerTest, StartFailures) {
    auto missing = manager.Start(dir / "no-such-runner", {}, dir / "logs");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("failed to start process: ")) << missing.error().message();

    test::WriteTextFile(dir / "blocker", "a file where the log directory should be");
    auto noLogDir = manager.Start("/bin/true", {}, dir / "blocker/logs");
    ASSERT_FALSE(noLogDir);
    EXPECT_TRUE(noLogDir.error().message().starts_with("failed to create log directory: "));
}

// The trap makes the shell exit on TERM. The outer result holds no error, and the inner true means
// the process ended before the time-out.
TEST_F(ProcessManagerTest, GracefulStopOfAProcessThatObeysSigterm) {
    const pid_t pid = StartShell("trap 'echo bye; exit 0' TERM; echo ready; while :; do sleep 0.05; done");
    ASSERT_GT(pid, 0);
    WaitForLog("ready");
    auto stopped = manager.GracefulStop(pid, 10s);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(*stopped);
    EXPECT_FALSE(ProcessAlive(pid));
}

// The process ignores TERM, so GracefulStop has to kill it and reports false. The whole 30 s
// time-out is spent on the injected clock.
TEST_F(ProcessManagerTest, GracefulStopKillsAProcessThatIgnoresSigtermWhenTheTimeOutEnds) {
    const pid_t pid = StartShell("trap '' TERM; echo ready; while :; do sleep 0.05; done");
    ASSERT_GT(pid, 0);
    WaitForLog("ready");
    test::ManualClock clock;
    auto stopped = ProcessManager(clock).GracefulStop(pid, 30s);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(*stopped);
    EXPECT_EQ(clock.Elapsed(), 30s) << "probed every half second until the time-out";
    int status = 0;
    // The shell is still the test's child, so waitpid collects it and shows SIGKILL ended it.
    // `started` is cleared so the destructor does not signal it again.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    started.clear();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// The process has already exited and been reaped. GracefulStop reports success without advancing
// the clock, so it notices this before its first wait.
TEST_F(ProcessManagerTest, GracefulStopOfAVanishedProcessReturnsAtOnce) {
    const pid_t pid = StartShell("exit 0");
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    started.clear();
    test::ManualClock clock;
    auto stopped = ProcessManager(clock).GracefulStop(pid, 30s);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(*stopped);
    EXPECT_EQ(clock.Elapsed(), 0s);
}

// kill with 0 addresses the caller's process group and -1 every permitted process. Each of the
// three calls must therefore report failure for these ids, never act on them.
TEST_F(ProcessManagerTest, NonPositiveIdsNeverReachProcessGroups) {
    for (const pid_t pid : {0, -1}) {
        EXPECT_FALSE(manager.GracefulStop(pid, 1s));
        EXPECT_FALSE(manager.Stop(pid));
        EXPECT_FALSE(ProcessAlive(pid));
    }
}

// A child of someone else that exited but was not reaped still answers signal 0.
TEST(ProcessAlive, ZombieCountsAsGone) {
    // An intermediate child forks a grandchild that exits at once, then sends its pid through the
    // pipe and pauses without waiting. The grandchild stays a zombie whose parent is not this
    // test.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        const pid_t zombie = ::fork();
        if (zombie == 0) ::_exit(0);
        (void)!::write(pipeFds[1], &zombie, sizeof zombie);
        ::pause();  // never reaps
        ::_exit(0);
    }
    pid_t zombie = 0;
    ASSERT_EQ(::read(pipeFds[0], &zombie, sizeof zombie), static_cast<ssize_t>(sizeof zombie));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // Gives the grandchild time to exit, so it is a zombie when probed.
    std::this_thread::sleep_for(100ms);
    // kill(pid, 0) still succeeds on a zombie, so ProcessAlive has to look further than signal 0.
    EXPECT_EQ(::kill(zombie, 0), 0) << "signal 0 still finds the zombie";
    EXPECT_FALSE(ProcessAlive(zombie));

    test::ManualClock clock;
    auto stopped = ProcessManager(clock).GracefulStop(zombie, 5s);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(*stopped);
    // Unlike a reaped process, which costs no time, the zombie still accepts TERM, so the first
    // probe comes one interval later and finds it gone.
    EXPECT_EQ(clock.Elapsed(), ProcessManager::kProbeInterval) << "gone at the first probe";

    // The intermediate child is paused, not gone. Killing and reaping it ends the test cleanly.
    EXPECT_TRUE(ProcessAlive(parent));
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
}

// The runner keeps running after the process that started it has ended.
TEST(ProcessManagerDetach, RunnerOutlivesItsStarter) {
    // The starter child calls Start, writes the runner's pid (-1 on failure) to the pipe and exits
    // at once.
    TempDir dir;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        auto pid = ProcessManager().Start("/bin/sleep", {"30"}, dir / "logs");
        const pid_t value = pid ? *pid : -1;
        (void)!::write(pipeFds[1], &value, sizeof value);
        ::_exit(0);
    }
    pid_t runner = 0;
    ASSERT_EQ(::read(pipeFds[0], &runner, sizeof runner), static_cast<ssize_t>(sizeof runner));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // A pid of -1 means Start failed inside the starter.
    ASSERT_GT(runner, 0);
    ASSERT_EQ(::waitpid(starter, nullptr, 0), starter);
    // A short pause lets the runner end first if the starter's exit were to take it down.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(ProcessAlive(runner));
    ::kill(runner, SIGKILL);
    ::waitpid(runner, nullptr, 0);  // re-parented to this test process, the subreaper
}

// The test process itself is measured, so the memory figure must be positive. For an exited and
// reaped pid, ps fails and its exit status appears in the error message.
TEST(ResourceUsage, MeasuresALiveProcessAndFailsForAGoneOne) {
    auto usage = ProcessManager().GetResourceUsage(::getpid());
    ASSERT_TRUE(usage) << usage.error().message();
    EXPECT_GE(usage->cpuPct, 0.0);
    EXPECT_GT(usage->memoryMB, 0.0);

    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    auto failed = ProcessManager().GetResourceUsage(gone);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "failed to get resource usage for process " + std::to_string(gone) + ": exit status 1");
}

// Input is two whitespace-separated fields, any mix of spaces, tabs and a trailing newline. The
// second field is divided by 1024: 20480 gives 20.0 and 1024 gives 1.0. Errors quote the input
// with escapes, as the `\n` case shows.
TEST(ResourceUsage, ParsesPsOutput) {
    auto parsed = ParsePsUsage(7, "  0.3 20480\n");
    ASSERT_TRUE(parsed);
    EXPECT_DOUBLE_EQ(parsed->cpuPct, 0.3);
    EXPECT_DOUBLE_EQ(parsed->memoryMB, 20.0);
    parsed = ParsePsUsage(7, "\t12.5\t\t1024");
    ASSERT_TRUE(parsed);
    EXPECT_DOUBLE_EQ(parsed->cpuPct, 12.5);
    EXPECT_DOUBLE_EQ(parsed->memoryMB, 1.0);

    // Fewer than two fields, a non-number, a leading '+', trailing junk after the digits and an
    // out-of-range value each fail, naming which field broke.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"", "unexpected ps output for process 7: \"\""},
        {" 0.3\n", "unexpected ps output for process 7: \" 0.3\\n\""},
        {"x 10", "failed to parse CPU usage for process 7: invalid number \"x\""},
        {"1.0 ten", "failed to parse memory usage for process 7: invalid number \"ten\""},
        {"+1 10", "failed to parse CPU usage for process 7: invalid number \"+1\""},
        {"1.5x 10", "failed to parse CPU usage for process 7: invalid number \"1.5x\""},
        {"1e999 10", "failed to parse CPU usage for process 7: invalid number \"1e999\""},
    };
    for (const auto& [output, message] : failures) {
        auto failed = ParsePsUsage(7, output);
        ASSERT_FALSE(failed) << output;
        EXPECT_EQ(failed.error().message(), message);
    }
}

// One ps run for many processes gives each what its own run would: a row per process ps
// lists, nothing for one it does not, and rows that do not read are left out.
TEST(ResourceUsage, ManyProcessesInOneRun) {
    // Rows are read into a map keyed by pid. 12, 7 and 13 survive; 13 shows that fields past the
    // third are ignored. The garbage line, the bad number, pids 0 and -4, the lone pid and the
    // empty line are all dropped, giving 3 entries.
    const auto rows = ParsePsRows(
        "   12  0.3 20480\n\t7\t1.5\t1024\ngarbage line\n  9 x 10\n 0 1 1\n-4 1 1\n  31\n"
        " 13 2.0 2048 extra\n\n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_DOUBLE_EQ(rows.at(12).cpuPct, 0.3);
    EXPECT_DOUBLE_EQ(rows.at(12).memoryMB, 20.0);
    EXPECT_DOUBLE_EQ(rows.at(7).memoryMB, 1.0);
    EXPECT_DOUBLE_EQ(rows.at(13).cpuPct, 2.0);

    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // One run mixing live pids with a gone one still returns the live ones and leaves the gone one
    // out.
    const auto measured = ProcessManager().GetResourceUsages({::getpid(), gone, ::getppid()});
    EXPECT_TRUE(measured.contains(::getpid()));
    EXPECT_TRUE(measured.contains(::getppid()));
    EXPECT_FALSE(measured.contains(gone));
    EXPECT_GT(measured.at(::getpid()).memoryMB, 0.0);
    EXPECT_TRUE(ProcessManager().GetResourceUsages({gone}).empty()) << "ps fails when it lists nothing";
}

}  // namespace
}  // namespace kel::runner
