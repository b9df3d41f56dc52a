/*
 * Tests plugin name checks and the plugin binary cache under <base>/plugins/<name>. It also tests
 * falling back to a registered instance's executable and copying and moving files. Last, it tests
 * recognising a running instance's own process so that a recycled process ID is never signalled.
 * The runner test starts real processes, waits for them to settle, checks them and kills and reaps
 * them all at the end.
 */
#include "runner/plugin_cache.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/file_ops.hpp"
#include "runner/instances.hpp"
#include "runner/layout.hpp"
#include "support/temp_dir.hpp"

namespace kel::runner {
namespace {

using test::ReadTextFile;
using test::TempDir;
using test::WriteTextFile;

TEST(PluginName, UnusableNamesAreRefused) {
    // Names that are empty, "." or "..", or contain a slash are refused, while "..x" and "a.b"
    // pass.
    for (const char* bad : {"", ".", "..", "a/b", "../x", "/abs"}) EXPECT_FALSE(ValidatePluginName(bad)) << bad;
    for (const char* good : {"shell", "docx-generator", "..x", "a.b"}) EXPECT_TRUE(ValidatePluginName(good)) << good;
}

// Each test gets its own temporary directory holding the cache base and registry file.
class PluginCacheTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string base = dir / ".kel";
    RegistryManager registry = RegistryManager::NewRegistryManager(dir / ".kel/registry.json");
};

TEST_F(PluginCacheTest, CachesBinaryAndVersion) {
    WriteTextFile(dir / "download", "#!/bin/sh\n");
    // CachePluginBinary moves the download to plugins/<name>/binary with mode 0755. It writes the
    // version followed by a newline, so an empty version gives "\n".
    auto cached = CachePluginBinary(base, "shell", dir / "download", "");
    ASSERT_TRUE(cached) << cached.error().message();
    EXPECT_EQ(*cached, base + "/plugins/shell/binary");
    EXPECT_EQ(ReadTextFile(base + "/plugins/shell/version"), "\n");
    struct stat info {};
    ::stat(cached->c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    // The cached binary is found with its version read back without the newline.
    auto found = EnsurePluginBinary(base, "shell", registry);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, *cached);
    EXPECT_EQ(found->version, "");

    EXPECT_FALSE(std::filesystem::exists(dir / "download")) << "the download is moved into the cache";
    WriteTextFile(dir / "download", "#!/bin/sh\n# v2\n");
    // Caching again replaces the binary at the same path and updates the version.
    ASSERT_TRUE(CachePluginBinary(base, "shell", dir / "download", "2.0.1"));
    EXPECT_EQ(ReadTextFile(*cached), "#!/bin/sh\n# v2\n");
    EXPECT_EQ(EnsurePluginBinary(base, "shell", registry)->version, "2.0.1");
}

TEST_F(PluginCacheTest, FallsBackToAnInstanceExecutable) {
    WriteTextFile(dir / "exe", "binary");
    RegistryEntry gone;
    gone.instanceId = "sql-00000001";
    gone.plugin = "sql";
    gone.binaryPath = dir / "nowhere";
    RegistryEntry present = gone;
    present.instanceId = "sql-00000002";
    present.binaryPath = dir / "exe";
    present.version = "0.9";
    ASSERT_TRUE(registry.Add(gone));
    ASSERT_TRUE(registry.Add(present));
    // With nothing cached, the registry entries for the plugin are used. The entry whose
    // binaryPath is missing is skipped, and the path and version of the one that exists are
    // returned.
    auto found = EnsurePluginBinary(base, "sql", registry);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->path, dir / "exe");
    EXPECT_EQ(found->version, "0.9");

    auto missing = EnsurePluginBinary(base, "shel", registry);
    ASSERT_FALSE(missing);
    // An unknown plugin fails with a message naming the install command.
    EXPECT_EQ(missing.error().message(), "plugin \"shel\" is not installed; run: kel install shel");
}

TEST(FileOps, CopyAndMoveAcrossFileSystems) {
    TempDir dir;
    WriteTextFile(dir / "src", "payload");
    ASSERT_TRUE(CopyFile(dir / "src", dir / "copy"));
    EXPECT_EQ(ReadTextFile(dir / "copy"), "payload");
    EXPECT_FALSE(CopyFile(dir / "missing", dir / "x"));
    // A missing source fails with "failed to open source ".
    EXPECT_TRUE(CopyFile(dir / "missing", dir / "x").error().message().starts_with("failed to open source "));

    // /dev/shm is normally a separate filesystem, where a plain rename fails. So the move must
    // also work by copying, and the test is skipped without it.
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm to move across file systems";
    const std::string other = "/dev/shm/kel-move-" + std::to_string(::getpid());
    ASSERT_TRUE(MoveFile(dir / "src", other));
    EXPECT_FALSE(std::filesystem::exists(dir / "src"));
    EXPECT_EQ(ReadTextFile(other), "payload");
    ASSERT_TRUE(MoveFile(other, dir / "back"));
    EXPECT_FALSE(std::filesystem::exists(other));
}

// The recorded process ID may since belong to another program; only the instance's own
// runner (an executable, or a script run by its interpreter) may be signalled.
TEST(InstanceRunner, RecognisesOnlyTheInstancesOwnProcess) {
    TempDir dir;
    // The executable named by KEL_TEST_RUNNER is copied in to serve as a runner binary.
    ASSERT_TRUE(CopyFile(KEL_TEST_RUNNER, dir / "binary"));
    ::chmod((dir / "binary").c_str(), 0755);
    // exec replaces the shell with sleep, so this process no longer runs the script and can be
    // recognised only by its log. script-e keeps sh running with an interpreter option on its
    // first line.
    WriteTextFile(dir / "exec-script", "#!/bin/sh\nexec sleep 30\n");
    ::chmod((dir / "exec-script").c_str(), 0755);
    WriteTextFile(dir / "script-e", "#!/bin/sh -e\nwhile :; do sleep 0.1; done\n");
    ::chmod((dir / "script-e").c_str(), 0755);

    ProcessManager processes;
    const auto start = [&](const std::string& exe, std::vector<std::string> args = {}, std::string logs = "logs") {
        // Start runs exe with args and its log in the given directory, which makes
        // dir/logs/runner.log the log of the first three.
        auto pid = processes.Start(exe, args, dir / logs);
        EXPECT_TRUE(pid);
        return pid ? *pid : -1;
    };
    const pid_t binary = start(dir / "binary");
    const pid_t scriptE = start(dir / "script-e");
    const pid_t execScript = start(dir / "exec-script");
    const pid_t unrelated = start("/bin/sleep", {"30"}, "elsewhere");
    // The pause lets the exec in exec-script happen before the processes are inspected.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const std::string log = dir / "logs/runner.log";
    const std::string otherLog = dir / "other.log";
    EXPECT_TRUE(IsInstanceRunner(binary, dir / "binary", otherLog));
    // A path with "./" in it still matches.
    EXPECT_TRUE(IsInstanceRunner(binary, dir.path() + "/./binary", otherLog));
    EXPECT_TRUE(IsInstanceRunner(scriptE, dir / "script-e", otherLog));
    EXPECT_TRUE(IsInstanceRunner(execScript, dir / "exec-script", log)) << "found by its log";
    EXPECT_FALSE(IsInstanceRunner(execScript, dir / "exec-script", otherLog));
    // A live process does not match another instance's path.
    EXPECT_FALSE(IsInstanceRunner(binary, dir / "script-e", otherLog));
    // The unrelated sleep logs elsewhere, so it is not matched even when given the runner log.
    EXPECT_FALSE(IsInstanceRunner(unrelated, dir / "binary", log));

    // An executable replaced on disk still identifies its running process.
    std::filesystem::remove(dir / "binary");
    // The process is still recognised after its file is deleted.
    EXPECT_TRUE(IsInstanceRunner(binary, dir / "binary", otherLog));

    RegistryEntry recycled;
    recycled.pid = unrelated;
    recycled.binaryPath = dir / "binary";
    // The recorded PID belongs to an unrelated process. Stopping reports true without signalling
    // it.
    auto stopped = StopInstanceRunner(recycled, processes, std::chrono::seconds(5));
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(*stopped);
    EXPECT_TRUE(ProcessAlive(unrelated)) << "an unrelated process must not be signalled";

    RegistryEntry script;
    script.pid = scriptE;
    script.binaryPath = dir / "script-e";
    // The script runner is recognised, signalled and gone within the timeout.
    stopped = StopInstanceRunner(script, processes, std::chrono::seconds(5));
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(*stopped);
    EXPECT_FALSE(ProcessAlive(scriptE));

    // Kills and reaps all four, including any already stopped, so no process outlives the test.
    for (const pid_t pid : {binary, scriptE, execScript, unrelated}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

}  // namespace
}  // namespace kel::runner
