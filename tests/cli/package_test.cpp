// The Debian package as an operator meets it: unpacked into a root of its own, it runs, and
// it holds the manual pages, completions, unit and papers lintian asks for. scripts/test
// builds the package first and names it in KEL_TEST_DEB.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include <signal.h>

#include "base/spawn.hpp"
#include "runner/process_manager.hpp"
#include "support/temp_dir.hpp"

namespace kel::test {
namespace {

// Asks the shell whether a tool is on PATH. `command -v` exits 0 only when it finds the name, so a
// failed spawn and a nonzero status both count as absent, and the tests that need the tool skip
// rather than fail.
bool Have(const std::string& tool) {
    auto found = RunCaptured({"sh", "-c", "command -v " + tool});
    return found && found->exitCode == 0;
}

class PackageTest : public ::testing::Test {
protected:
    // Every test of this fixture needs a built package. An unset or empty KEL_TEST_DEB skips the
    // test instead of failing it, and package keeps the path for the later dpkg-deb calls.
    void SetUp() override {
        const char* deb = std::getenv("KEL_TEST_DEB");
        if (deb == nullptr || *deb == '\0') GTEST_SKIP() << "KEL_TEST_DEB names no package (scripts/test builds one)";
        package = deb;
    }

    // Reads one control field with dpkg-deb -f. The value comes back with its trailing newline,
    // which is why the comparisons below end in "\n". A failed run adds a non-fatal failure and
    // returns an empty string, so the caller's own comparison fails as well.
    std::string Field(const std::string& name) {
        auto field = RunCaptured({"dpkg-deb", "-f", package, name});
        EXPECT_TRUE(field && field->exitCode == 0) << name;
        return field ? field->out : "";
    }

    std::string package;
};

TEST_F(PackageTest, UnpackedItRunsAndHoldsEverythingInPlace) {
    TempDir root;
    // dpkg-deb -x unpacks only the data archive and runs no maintainer scripts, so the tree under
    // root mirrors the installed paths relative to /.
    auto unpacked = RunCaptured({"dpkg-deb", "-x", package, root.path()});
    ASSERT_TRUE(unpacked && unpacked->exitCode == 0) << (unpacked ? unpacked->err : "");

    // The binary runs from the unpacked tree, outside any real install. The pattern needs a name,
    // a dotted version, and a parenthesised pair: a comma-free item, then an item of digits and
    // dashes. A single newline must end it.
    auto version = RunCaptured({root / "usr/bin/kel", "--version"});
    ASSERT_TRUE(version);
    EXPECT_EQ(version->exitCode, 0);
    EXPECT_TRUE(std::regex_match(version->out, std::regex("kel [0-9.]+ \\([^,]+, [0-9-]+\\)\n"))) << version->out;
    auto help = RunCaptured({root / "usr/bin/kel", "--help"});
    ASSERT_TRUE(help);
    EXPECT_EQ(help->exitCode, 0);
    EXPECT_NE(help->out.find("Available Commands:"), std::string::npos);

    // Each path must be a regular file. is_regular_file follows links, so a link to a regular file
    // would also pass.
    for (const char* file :
         {"usr/share/man/man1/kel.1.gz", "usr/share/man/man1/kel-platform-install.1.gz",
          "usr/share/bash-completion/completions/kel", "usr/share/zsh/vendor-completions/_kel",
          "usr/share/fish/vendor_completions.d/kel.fish", "usr/share/doc/kel/copyright", "usr/share/doc/kel/README.md",
          "usr/share/doc/kel/changelog.gz", "lib/systemd/system/kel-agent.service"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(root / file)) << file;
    }
    // The page path is passed as $1 to sh -c rather than spliced into the command, so it needs no
    // quoting. MANWIDTH fixes the layout, and MANPAGER=cat keeps man from waiting on a pager.
    auto page = RunCaptured({"sh", "-c", "MANWIDTH=80 MANPAGER=cat man -l \"$1\"", "sh",
                             root / "usr/share/man/man1/kel-platform-install.1.gz"});
    ASSERT_TRUE(page);
    // Exit 127 is the shell's "command not found", so a host without man skips this part. Any
    // other failure is reported with man's stderr.
    if (page->exitCode == 127) GTEST_SKIP() << "man is not installed; the page was not rendered";
    EXPECT_EQ(page->exitCode, 0) << page->err;
    EXPECT_NE(page->out.find("GLOBAL OPTIONS"), std::string::npos) << page->out;
}

// The agent's settings file is ready for the operator's token: root's alone, and kept over
// upgrades as a conffile.
TEST_F(PackageTest, TheAgentSettingsFileIsRootsAloneAndAConffile) {
    TempDir root;
    ASSERT_TRUE(RunCaptured({"dpkg-deb", "-x", package, root.path()}));
    namespace fs = std::filesystem;
    // permissions() is compared whole, so any extra bit fails the check. The directory must be
    // exactly 0700 and the file exactly 0600.
    EXPECT_EQ(fs::status(root / "etc/kel").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(root / "etc/kel/agent.env").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const std::string settings = ReadTextFile(root / "etc/kel/agent.env");
    // The token may be named only on a comment line. The second pattern rejects any uncommented
    // line starting NAME=, so the package ships no value for the operator to overwrite.
    EXPECT_TRUE(std::regex_search(settings, std::regex("^#[^\n]*KEL_CONNECT_TOKEN", std::regex::multiline)))
        << "comments only, naming what goes there: " << settings;
    EXPECT_FALSE(std::regex_search(settings, std::regex("^[A-Z_]+=", std::regex::multiline))) << settings;

    TempDir control;
    // dpkg-deb -e extracts the control area. conffiles must list exactly these two paths, one per
    // line, in this order.
    ASSERT_TRUE(RunCaptured({"dpkg-deb", "-e", package, control.path()}));
    EXPECT_EQ(ReadTextFile(control / "conffiles"), "/etc/kel/agent.env\n/etc/logrotate.d/kel\n");

    const std::string unit = ReadTextFile(root / "lib/systemd/system/kel-agent.service");
    // Each search is framed by newlines, so a key only matches as a whole line and never as part
    // of a longer value.
    EXPECT_NE(unit.find("\nWorkingDirectory=/var/lib/kel\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nStateDirectory=kel\n"), std::string::npos) << unit;
    // None of these keys may appear anywhere in the unit text. A commented-out mention would fail
    // too.
    for (const char* inTheWay :
         {"RestrictSUIDSGID=", "ProtectKernelModules=", "ProtectKernelTunables=", "ProtectClock="}) {
        EXPECT_EQ(unit.find(inTheWay), std::string::npos) << inTheWay << " takes what the shells administer";
    }
}

TEST_F(PackageTest, ControlFieldsNameWhatTheBinaryLoads) {
    // Depends must be libc6 alone, with a lower bound of some 2.x version. The other libraries are
    // allowed only as Recommends.
    EXPECT_TRUE(std::regex_match(Field("Depends"), std::regex("libc6 \\(>= 2\\.[0-9]+\\)\n"))) << Field("Depends");
    EXPECT_EQ(Field("Recommends"), "libcurl4, libarchive13, libssl3\n");
    EXPECT_EQ(Field("Suggests"), "docker.io\n");
    EXPECT_EQ(Field("Section"), "admin\n");
    EXPECT_EQ(Field("Package"), "kel\n");

    TempDir root;
    ASSERT_TRUE(RunCaptured({"dpkg-deb", "-x", package, root.path()}));
    // du -sk prints kilobytes first, and stol reads that leading number and stops at the tab. The
    // declared Installed-Size may differ from the measured tree by at most 8 KiB either way; for
    // example, 1234 declared against 1240 measured passes.
    auto size = RunCaptured({"du", "-sk", root.path()});
    ASSERT_TRUE(size);
    const long installed = std::stol(Field("Installed-Size"));
    const long measured = std::stol(size->out);
    EXPECT_LE(std::labs(installed - measured), 8) << "Installed-Size " << installed << " KiB, unpacked " << measured;
}

TEST_F(PackageTest, LintianFindsNoError) {
    if (!Have("lintian")) GTEST_SKIP() << "lintian is not installed";
    // With --fail-on error, only errors decide lintian's exit status, so warnings do not fail the
    // test. The text checks look for a line tagged "E: ", whether it is the first line or follows
    // a newline.
    auto checked = RunCaptured({"lintian", "--fail-on", "error", package});
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->exitCode, 0) << checked->out << checked->err;
    EXPECT_EQ(checked->out.find("\nE: "), std::string::npos) << checked->out;
    EXPECT_FALSE(checked->out.starts_with("E: ")) << checked->out;
}

TEST_F(PackageTest, TheAgentUnitPassesSystemdsCheck) {
    if (!Have("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
    TempDir root;
    ASSERT_TRUE(RunCaptured({"dpkg-deb", "-x", package, root.path()}));
    // verify wants the program the unit starts: the unpacked kel stands in for /usr/bin/kel.
    std::string unit = ReadTextFile(root / "lib/systemd/system/kel-agent.service");
    // Every occurrence of /usr/bin/kel in the unit is rewritten, ExecStart included, so verify
    // finds an executable even on a host with nothing installed there.
    unit = std::regex_replace(unit, std::regex("/usr/bin/kel"), root / "usr/bin/kel");
    TempDir units;
    WriteTextFile(units / "kel-agent.service", unit);
    // 2>&1 merges verify's messages into out. Warnings do not change the exit status, so only the
    // empty-output check catches an unknown key.
    auto verified =
        RunCaptured({"sh", "-c", "systemd-analyze verify --man=no \"$1\" 2>&1", "sh", units / "kel-agent.service"});
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->exitCode, 0) << verified->out;
    EXPECT_EQ(verified->out, "") << "unknown keys are only warned about";
}

// Lines "line N" numbered from 1 as the writer below prints them: the numbers found, in order.
std::vector<long> LineNumbers(const std::string& text) {
    std::vector<long> numbers;
    const std::regex line("line ([0-9]+)\n");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        numbers.push_back(std::stol((*it)[1]));
    }
    return numbers;
}

// True when each number is exactly one more than the one before. A single number counts as true,
// but an empty list is false, so an empty file cannot pass as an unbroken run.
bool Consecutive(const std::vector<long>& numbers) {
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        if (numbers[i] != numbers[i - 1] + 1) return false;
    }
    return !numbers.empty();
}

// The package's rotation, run by logrotate on a tree of homes while a runner started as kel
// starts it (its log opened for appending) goes on writing: the rotated copy holds what came
// before, the runner keeps writing into the truncated log, and modes are kept.
TEST_F(PackageTest, LogsRotateWhileTheirWritersGoOn) {
    if (!Have("logrotate")) GTEST_SKIP() << "logrotate is not installed";
    namespace fs = std::filesystem;
    TempDir unpacked;
    ASSERT_TRUE(RunCaptured({"dpkg-deb", "-x", package, unpacked.path()}));
    // The file-type bits are masked off, and the shipped config must then be exactly 0644.
    ASSERT_EQ(fs::status(unpacked / "etc/logrotate.d/kel").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    TempDir tree;
    std::string config = ReadTextFile(unpacked / "etc/logrotate.d/kel");
    // Absolute /root/ and /home/ paths, at line start or after whitespace, are moved under the
    // temporary tree so logrotate works only on the test's homes. "$1" restores whatever
    // whitespace came before the path.
    config = std::regex_replace(config, std::regex("(^|\\s)/(root|home)/"), "$1" + tree.path() + "/$2/");
    WriteTextFile(tree / "logrotate.conf", config);

    // This is one runner's logs directory under a temporary home. The test later reads runner.log
    // in it to find the started writer's output.
    const std::string runnerLogs = tree / "home/alice/.kel/runners/shell/shell-0a1b2c3d/logs";
    const std::string writer = tree / "writer.sh";
    // The writer prints a numbered line about every 2 ms and never stops. Any gap, repeat or
    // reordering therefore shows up as a break in the numbers.
    WriteTextFile(writer, "#!/bin/sh\ni=0\nwhile :; do i=$((i+1)); echo \"line $i\"; sleep 0.002; done\n");
    fs::permissions(writer, fs::perms::owner_all);
    auto pid = runner::ProcessManager().Start(writer, {}, runnerLogs);
    ASSERT_TRUE(pid) << pid.error().message();
    // Kills the writer's process group and then the process itself when the test leaves by any
    // path, including a failed ASSERT. The endless writer never outlives the test, and errors from
    // either kill are ignored.
    struct KillOnExit {
        pid_t pid;
        ~KillOnExit() { ::kill(-pid, SIGKILL), ::kill(pid, SIGKILL); }
    } killWriter{*pid};

    const std::string agentLog = tree / "root/.kel/agent.log";
    // The agent log starts at 0600, so the later checks show rotation keeping that mode on both
    // the live file and its compressed copy.
    fs::create_directories(tree / "root/.kel");
    WriteTextFile(agentLog, "agent started\n");
    fs::permissions(agentLog, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(tree / "home/bob/.kel");  // a home without logs: nothing to do
    // Rotation runs as root over users' homes: a log a user replaced by a link to a file of
    // someone else's is skipped, never copied or truncated.
    const std::string precious = tree / "precious";
    WriteTextFile(precious, "not a log\n");
    fs::create_directories(tree / "home/mallory/.kel/runners/shell/shell-00000001/logs");
    // This link points at a file outside any log directory. After rotation the target must be
    // unchanged, and no .1.gz may appear beside the link.
    fs::create_symlink(precious, tree / "home/mallory/.kel/runners/shell/shell-00000001/logs/runner.log");

    const std::string runnerLog = runnerLogs + "/runner.log";
    const auto linesIn = [](const std::string& path) { return LineNumbers(ReadTextFile(path)).size(); };
    for (int i = 0; i < 500 && linesIn(runnerLog) < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(linesIn(runnerLog), 200u);

    // -f rotates whatever the schedule says, -s keeps logrotate's state file inside the tree
    // rather than the system one, and -v reports each decision in the captured output.
    auto rotated = RunCaptured({"logrotate", "-v", "-f", "-s", tree / "state", tree / "logrotate.conf"});
    ASSERT_TRUE(rotated);
    ASSERT_EQ(rotated->exitCode, 0) << rotated->out << rotated->err;

    // The runner log's copy is expected as runner.log.1.gz. gzip -dc writes it to stdout and
    // leaves the file in place.
    auto copy = RunCaptured({"gzip", "-dc", runnerLog + ".1.gz"});
    ASSERT_TRUE(copy && copy->exitCode == 0) << rotated->err;
    const std::vector<long> before = LineNumbers(copy->out);
    EXPECT_TRUE(Consecutive(before) && before.front() == 1) << "the copy holds the output from the start";

    // The runner goes on writing at the start of the truncated file (no hole of zeros where
    // the old end was), and what it wrote is all there, in order.
    for (int i = 0; i < 500 && linesIn(runnerLog) < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string after = ReadTextFile(runnerLog);
    const std::vector<long> numbers = LineNumbers(after);
    ASSERT_GE(numbers.size(), 100u) << "the runner writes on after the rotation";
    EXPECT_EQ(after.find('\0'), std::string::npos);
    EXPECT_TRUE(after.starts_with("line ")) << after.substr(0, 40);
    EXPECT_TRUE(Consecutive(numbers));
    // Every number in the live file must come after the copy's last one. For example, a copy
    // ending at 312 passes with a file starting at 313 or later.
    EXPECT_GT(numbers.front(), before.back()) << "nothing is written twice";

    const fs::perms privateFile = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(fs::status(agentLog).permissions() & fs::perms::mask, privateFile);
    EXPECT_EQ(fs::status(agentLog + ".1.gz").permissions() & fs::perms::mask, privateFile);
    // After rotation the agent log is empty, and its earlier line is left only in the compressed
    // copy.
    EXPECT_EQ(ReadTextFile(agentLog), "");
    EXPECT_EQ(ReadTextFile(precious), "not a log\n");
    EXPECT_FALSE(fs::exists(tree / "home/mallory/.kel/runners/shell/shell-00000001/logs/runner.log.1.gz"));
    // The runner log's copy must carry the same mode as the live log, whatever that mode is.
    EXPECT_EQ(fs::status(runnerLog + ".1.gz").permissions() & fs::perms::mask,
              fs::status(runnerLog).permissions() & fs::perms::mask);
}

// A version Debian would refuse stops the packaging before anything is built.
TEST(Package, AVersionDebianRefusesFailsClearly) {
    // For each version, scripts/package runs with only KEL_PACKAGE_VERSION changed. It must exit
    // 1, quote the version in its error and print nothing on stdout.
    for (const char* bad : {"1.0_beta", "v1.0", "1.0-rc-1"}) {
        auto run = RunCaptured({"env", std::string("KEL_PACKAGE_VERSION=") + bad, KEL_SOURCE_DIR "/scripts/package"});
        ASSERT_TRUE(run);
        EXPECT_EQ(run->exitCode, 1) << bad;
        EXPECT_NE(run->err.find(std::string("Error: \"") + bad + "\" is not a valid Debian package version"),
                  std::string::npos)
            << run->err;
        EXPECT_EQ(run->out, "") << bad;
    }
}

}  // namespace
}  // namespace kel::test
