// `kel update` against a file server whose version changes, with real runner processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "runner/process_manager.hpp"
#include "support/runner_fixture.hpp"

namespace kel::runner {
namespace {

using test::FileRoute;
using test::KelOptions;
using test::KelRun;
using test::ReadTextFile;

constexpr const char* kVersionTwo =
    "#!/bin/sh\necho \"version two $*\"\ntrap 'exit 0' TERM\nwhile :; do sleep 0.1; done\n";

class UpdateTest : public test::RunnerFixture {
protected:
    void ServeNext(const std::string& body, const std::string& version) {
        FileRoute route{200, body, "", {}, true};
        if (!version.empty()) route.headers["X-Version"] = version;
        server.Serve(test::RunnerPath("shell"), route);
    }
    std::string Binary(const std::string& id) const { return InstanceDir(id) + "/binary"; }
    void ExpectNoLeftovers(const std::string& id) const {
        EXPECT_FALSE(std::filesystem::exists(Binary(id) + ".bak"));
        EXPECT_TRUE(std::filesystem::is_empty(KelDir() + "/tmp"));
    }
    std::string Q(const std::string& id) const { return "\"" + id + "\""; }
    // What an update of a running instance prints before it says how the update ended.
    std::string RestartLines(const RegistryEntry& running) const {
        return "Downloading latest version of \"shell\" for linux...\nStopping runner " + Q(running.instanceId) +
               " (PID " + std::to_string(running.pid) + ")...\nStarting runner " + Q(running.instanceId) +
               " with previous configuration...\n";
    }
};

TEST_F(UpdateTest, SameVersionChangesNothing) {
    const std::string id = InstallStarted();
    const RegistryEntry before = Entry(id);
    const KelRun run = Kel({"update", id});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "Downloading latest version of \"shell\" for linux...\n"
              "Runner " +
                  Q(id) + " is already at the latest version (1.4.2). No update available.\n");
    EXPECT_EQ(Entry(id), before);
    EXPECT_TRUE(ProcessAlive(static_cast<pid_t>(before.pid)));
    ExpectNoLeftovers(id);
}

TEST_F(UpdateTest, RunningInstanceIsRestartedOnTheNewVersion) {
    const std::string id = InstallStarted();
    const RegistryEntry before = Entry(id);
    ServeNext(kVersionTwo, "2.0.0");
    const KelRun run = Kel({"update", id});
    EXPECT_EQ(run.status, 0) << run.err;
    const RegistryEntry after = Entry(id);
    EXPECT_EQ(run.out, RestartLines(before) + "Runner " + Q(id) + " updated successfully to version 2.0.0.\n");
    EXPECT_EQ(after.version, "2.0.0");
    EXPECT_EQ(after.state, "running");
    EXPECT_NE(after.pid, before.pid);
    EXPECT_FALSE(ProcessAlive(static_cast<pid_t>(before.pid)));
    WaitForLog(id, "version two --token=SECRET --url=https://app.example/");
    EXPECT_EQ(ReadTextFile(Binary(id)), kVersionTwo);
    EXPECT_NE(ReadTextFile(KelDir() + "/plugins/shell/binary"), kVersionTwo) << "the plugin cache is not touched";
    ExpectNoLeftovers(id);
}

TEST_F(UpdateTest, StoppedInstanceStaysStoppedAndMissingVersionIsEmpty) {
    ASSERT_EQ(Kel({"install", "shell"}).status, 0);
    RegistryEntry stopped = OpenRegistry().List()->front();
    stopped.binaryPath = "";  // an entry without a path still has runners/<plugin>/<id>/binary updated
    ASSERT_TRUE(OpenRegistry().Update(stopped));
    ServeNext(kVersionTwo, "");
    const KelRun run = Kel({"update", stopped.instanceId});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "Downloading latest version of \"shell\" for linux...\n"
              "Runner " +
                  Q(stopped.instanceId) + " updated successfully.\n");
    const RegistryEntry after = Entry(stopped.instanceId);
    EXPECT_EQ(after.state, "stopped");
    EXPECT_EQ(after.pid, 0);
    EXPECT_EQ(after.version, "");
    EXPECT_EQ(ReadTextFile(Binary(stopped.instanceId)), kVersionTwo);
    ExpectNoLeftovers(stopped.instanceId);
}

// The new executable is not a program at all: the old one is restored and started again.
TEST_F(UpdateTest, BrokenNewVersionIsRolledBack) {
    const std::string id = InstallStarted();
    const RegistryEntry before = Entry(id);
    const std::string oldBinary = ReadTextFile(Binary(id));
    ServeNext("this is not an executable\n", "3.0.0-broken");
    const KelRun run = Kel({"update", id});
    EXPECT_EQ(run.status, 2);
    const RegistryEntry after = Entry(id);
    EXPECT_EQ(run.out, RestartLines(before) + "Rolled back and restarted runner " + Q(id) + " with previous binary.\n");
    EXPECT_NE(run.err.find("\nWarning: new binary failed to start: failed to start process: "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("exec format error\nRolling back to previous binary...\n"), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.ends_with("\nError: update failed, rolled back to previous version\n")) << run.err;
    EXPECT_EQ(after.version, "1.4.2");
    EXPECT_EQ(after.state, "running");
    EXPECT_NE(after.pid, before.pid);
    EXPECT_EQ(ReadTextFile(Binary(id)), oldBinary);
    WaitForLog(id, "runner started", 2);
    ExpectNoLeftovers(id);
}

TEST_F(UpdateTest, RefusedDownloadAndUnknownInstance) {
    const std::string id = InstallStarted();
    server.Serve(test::RunnerPath("shell"), FileRoute{500, "down", "", {}, true});
    const KelRun refused = Kel({"update", id});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Error: failed to download runner from http://files.kel.test/runners/linux/shell: HTTP 500\n");
    EXPECT_EQ(Entry(id).state, "running");
    EXPECT_TRUE(ProcessAlive(static_cast<pid_t>(Entry(id).pid)));

    const KelRun unknown = Kel({"update", "shell-00000000"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "Error: instance \"shell-00000000\" not found\n");
}

TEST_F(UpdateTest, BackupThatCannotBeWrittenRestartsTheOldRunner) {
    const std::string id = InstallStarted();
    std::filesystem::create_directory(Binary(id) + ".bak");  // a directory where the backup should go
    ServeNext(kVersionTwo, "2.0.0");
    const KelRun run = Kel({"update", id});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("Attempting to restart runner " + Q(id) + " with existing binary...\n"), std::string::npos);
    EXPECT_NE(run.err.find("\nError: failed to backup binary " + Binary(id) + ".bak: "), std::string::npos) << run.err;
    const RegistryEntry after = Entry(id);
    EXPECT_EQ(after.state, "running");
    EXPECT_EQ(after.version, "1.4.2");
    EXPECT_TRUE(ProcessAlive(static_cast<pid_t>(after.pid)));
    EXPECT_NE(ReadTextFile(Binary(id)), kVersionTwo);
    WaitForLog(id, "runner started", 2);
}

// Runs kel as `nobody` in a home that nobody owns, except for the paths made root's.
// What a killed update leaves, and what the next update makes of it.
TEST_F(UpdateTest, BackupOfAnUpdateCutShortIsRestoredAndAStaleOneRemoved) {
    const std::string id = InstallStarted();
    const std::string oldBinary = ReadTextFile(Binary(id));
    // Killed while rolling back: the broken new executable in place, the old one backed up,
    // the registry still on the old version. A real backup follows the last record by at
    // least a download; file times lag the clock by up to a scheduler tick, so the test
    // waits one out before making its backup.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::filesystem::copy_file(Binary(id), Binary(id) + ".bak");
    test::WriteTextFile(Binary(id) + ".new", "broken\n");
    std::filesystem::rename(Binary(id) + ".new", Binary(id));
    const KelRun again = Kel({"update", id});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("already at the latest version (1.4.2)"), std::string::npos) << again.out;
    EXPECT_EQ(ReadTextFile(Binary(id)), oldBinary);
    ExpectNoLeftovers(id);

    // The update finished but could not remove its backup: the entry changed after it.
    test::WriteTextFile(Binary(id) + ".bak", "older\n");
    ::chmod((Binary(id) + ".bak").c_str(), 0755);
    const timespec past[2] = {{1000, 0}, {1000, 0}};
    ::utimensat(AT_FDCWD, (Binary(id) + ".bak").c_str(), past, 0);
    EXPECT_EQ(Kel({"update", id}).status, 0);
    EXPECT_EQ(ReadTextFile(Binary(id)), oldBinary);
    ExpectNoLeftovers(id);
}

class UnprivilegedUpdateTest : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        if (IsSkipped()) return;
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run kel as an unprivileged user";
        ::chmod(home.path().c_str(), 0755);
        ASSERT_EQ(::chown(home.path().c_str(), 65534, 65534), 0);
    }
    KelRun AsNobody(const std::vector<std::string>& args) const {
        KelOptions o = RunOptions();
        o.wrapper = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        return test::RunKel(args, o);
    }
    static void ChownTree(const std::string& path, uid_t owner) {
        ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0);
        for (const auto& item : std::filesystem::recursive_directory_iterator(path)) {
            ASSERT_EQ(::lchown(item.path().c_str(), owner, owner), 0);
        }
    }
};

// The backup is made under a temporary name and renamed into place, so an instance folder
// kel may not write stops the update before anything changes.
TEST_F(UnprivilegedUpdateTest, ExecutableThatCannotBeReplacedStaysInPlace) {
    ASSERT_EQ(AsNobody({"install", "shell"}).status, 0);
    const std::string id = OpenRegistry().List()->front().instanceId;
    const std::string oldBinary = ReadTextFile(Binary(id));
    test::WriteTextFile(Binary(id) + ".bak", "");
    ChownTree(InstanceDir(id), 0);
    ASSERT_EQ(::chown((Binary(id) + ".bak").c_str(), 65534, 65534), 0);  // only the backup is writable

    ServeNext(kVersionTwo, "2.0.0");
    const KelRun run = AsNobody({"update", id});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.ends_with("\nError: permission denied: cannot backup binary " + Binary(id) +
                                  ".bak (try running with elevated privileges)\n"))
        << run.err;
    EXPECT_EQ(ReadTextFile(Binary(id)), oldBinary);
    EXPECT_EQ(Entry(id).version, "1.4.2");
    EXPECT_TRUE(std::filesystem::is_empty(KelDir() + "/tmp"));
}

TEST_F(UnprivilegedUpdateTest, RegistryThatCannotBeWrittenAfterARollback) {
    ASSERT_EQ(AsNobody({"install", "shell", "--start", "--non-interactive"}).status, 0);
    const RegistryEntry before = OpenRegistry().List()->front();
    WaitForLog(before.instanceId, "runner started");
    ASSERT_EQ(::chown(KelDir().c_str(), 0, 0), 0);  // no new files (the registry's replacement) in .kel

    ServeNext("not a program\n", "3.0.0");
    const KelRun run = AsNobody({"update", before.instanceId});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("Rolled back and restarted runner " + Q(before.instanceId) + " with previous binary.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("\nWarning: failed to update registry after rollback: failed to write registry file: "),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(run.err.ends_with("Error: update failed, rolled back to previous version\n"));
    WaitForLog(before.instanceId, "runner started", 2);
    EXPECT_EQ(ReadTextFile(Binary(before.instanceId)), ReadTextFile(KEL_TEST_RUNNER));
    EXPECT_EQ(Entry(before.instanceId).version, "1.4.2");

    // The registry still names the old, stopped process; the restarted runner is the one in the log.
    const std::string logText = ReadTextFile(LogPath(before.instanceId));
    const auto second = logText.rfind("runner started pid=");
    const pid_t restarted = std::stoi(logText.substr(second + 19));
    EXPECT_TRUE(ProcessAlive(restarted));
    ::kill(restarted, SIGKILL);
}

}  // namespace
}  // namespace kel::runner
