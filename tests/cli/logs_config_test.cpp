// `kel logs` and `kel config get|set` against a real instance.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/runner_fixture.hpp"

namespace kel::runner {
namespace {

using namespace std::chrono_literals;
using test::KelRun;

// Each test installs its own instance and drives `kel` as a separate process through the fixture's
// `Kel` and `KelProcess`.
class LogsAndConfigTest : public test::RunnerFixture {
protected:
    // An installed, stopped instance whose log the test writes itself.
    std::string Installed(std::vector<std::string> sets = {}) {
        // Each entry becomes its own "--set" pair, so {"url=a"} gives `install shell --set url=a`.
        std::vector<std::string> args{"install", "shell"};
        for (const std::string& set : sets) {
            args.push_back("--set");
            args.push_back(set);
        }
        EXPECT_EQ(Kel(args).status, 0);
        // Takes the last registry entry as the newly installed instance.
        return OpenRegistry().List()->back().instanceId;
    }
    void Append(const std::string& id, const std::string& text) {
        // Append mode and binary mode keep the CR bytes exactly as written.
        std::ofstream out(LogPath(id), std::ios::app | std::ios::binary);
        out << text;
    }
};

TEST_F(LogsAndConfigTest, LastLines) {
    const std::string id = Installed();
    std::string content;
    // 60 numbered lines, plus "crlf" and the unterminated "no newline", make 62 lines.
    for (int i = 1; i <= 60; ++i) content += "line " + std::to_string(i) + "\n";
    Append(id, content + "crlf\r\nno newline");

    const KelRun three = Kel({"logs", id, "--lines", "3"});
    EXPECT_EQ(three.status, 0);
    // In this mode the CR of "crlf\r\n" is dropped, and the last line gets a newline it did not
    // have.
    EXPECT_EQ(three.out, "line 60\ncrlf\nno newline\n");
    EXPECT_EQ(Kel({"logs", id, "-n=3"}).out, three.out);
    const KelRun byDefault = Kel({"logs", id});
    EXPECT_TRUE(byDefault.out.starts_with("line 13\n")) << byDefault.out;  // 50 of 62 lines
    const std::string none = "No log entries for instance \"" + id + "\".\n";
    // Zero or negative counts print the empty-log message, and with `-f` the command still returns
    // instead of following.
    EXPECT_EQ(Kel({"logs", id, "-n", "0", "-f"}).out, none);
    EXPECT_EQ(Kel({"logs", id, "-n", "-2"}).out, none);
}

TEST_F(LogsAndConfigTest, EmptyMissingAndUnknown) {
    const std::string id = Installed();
    test::WriteTextFile(LogPath(id), "");
    // An empty log with `-f` also returns at once with status 0.
    const KelRun empty = Kel({"logs", id, "-f"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "No log entries for instance \"" + id + "\".\n");

    std::filesystem::remove(LogPath(id));
    const KelRun missing = Kel({"logs", id});
    // A missing log file is an error (status 1), unlike an empty one.
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Error: log file not found for instance \"" + id + "\"\n");

    const KelRun unknown = Kel({"logs", "shell-ffffffff"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "Error: instance \"shell-ffffffff\" not found\n");
}

// Appended lines are printed once and whole; the interrupt key ends following cleanly.
TEST_F(LogsAndConfigTest, FollowPrintsWholeLinesUntilInterrupted) {
    const std::string id = Installed();
    Append(id, "first\n");
    test::KelProcess follow({"logs", id, "-f"}, RunOptions());
    std::this_thread::sleep_for(500ms);
    // "abc" has no newline yet, so it must be held back until "def\n" completes it.
    Append(id, "abc");
    std::this_thread::sleep_for(500ms);
    Append(id, "def\nghi\r\n");
    std::this_thread::sleep_for(500ms);
    ::kill(follow.pid(), SIGINT);
    const KelRun run = follow.Wait();
    EXPECT_EQ(run.status, 0);
    // "abc" and "def" arrive joined as one line, "ghi\r\n" keeps its CR in follow mode, and the
    // final "\n" is printed when SIGINT ends the follow.
    EXPECT_EQ(run.out, "first\nabcdef\nghi\r\n\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(LogsAndConfigTest, FollowALiveRunner) {
    server.Serve(
        test::RunnerPath("shell"),
        test::FileRoute{200, "#!/bin/sh\ni=0\nwhile :; do i=$((i+1)); echo \"tick $i\"; done\n", "", {}, true});
    // The runner writes as fast as it can, so lines land between kel's first read and its
    // following every time: a gap there shows as a missing tick.
    const std::string id = InstallStarted();
    // Waiting for three ticks means `-n 1` has a real last line to print before following starts.
    WaitForLog(id, "tick 3");
    test::KelProcess follow({"logs", id, "-n", "1", "-f"}, RunOptions());
    std::this_thread::sleep_for(1s);
    ::kill(follow.pid(), SIGINT);
    const KelRun run = follow.Wait();
    EXPECT_EQ(run.status, 0);
    ASSERT_TRUE(run.out.ends_with("\n\n")) << run.out;
    // Consecutive ticks, none missing, none repeated, none cut.
    std::istringstream lines(run.out.substr(0, run.out.size() - 1));
    std::string line;
    int previous = -1;
    int count = 0;
    while (std::getline(lines, line)) {
        ASSERT_TRUE(line.starts_with("tick ")) << line;
        // Skips the five characters of "tick ", so "tick 42" gives 42.
        const int tick = std::stoi(line.substr(5));
        // `previous` starts at -1, so the first line sets the starting tick and every later line
        // must be exactly one higher.
        if (previous >= 0) {
            EXPECT_EQ(tick, previous + 1);
        }
        previous = tick;
        ++count;
    }
    // More than five lines shows that following kept streaming after the first line.
    EXPECT_GT(count, 5);
}

TEST_F(LogsAndConfigTest, ConfigGetShowsDefaultsAndMasksTheToken) {
    // An explicit empty `tags` is printed without "(default)", unlike keys that were never set.
    const std::string id = Installed({"url=a", "token=s3cret", "tags="});
    RegistryEntry entry = this->Entry(id);
    (*entry.config)["legacy-key"] = "old";
    ASSERT_TRUE(OpenRegistry().Update(entry));
    const KelRun get = Kel({"config", "get", id});
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(get.out, "Configuration for instance " + id +
                           " (plugin: shell):\n"
                           "  artifact-tmp =  (default)\n"
                           "  concurrency = 1 (default)\n"
                           "  description =  (default)\n"
                           "  insecure = false (default)\n"
                           "  legacy-key = old\n"
                           "  name =  (default)\n"
                           "  session-timeout = 10000 (default)\n"
                           "  tags = \n"
                           "  task-timeout = 300000 (default)\n"
                           "  temporary = false (default)\n"
                           "  token = ****\n"
                           "  untagged = true (default)\n"
                           "  url = a\n");
}

TEST_F(LogsAndConfigTest, ConfigSet) {
    const std::string id = Installed();
    const RegistryEntry before = Entry(id);
    const KelRun set = Kel({"config", "set", id, "concurrency", "4"});
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(set.out, "Configuration updated: concurrency = 4\n");
    EXPECT_EQ(Entry(id).config->at("concurrency"), "4");
    // Setting a value leaves `updatedAt` unchanged.
    EXPECT_EQ(Entry(id).updatedAt, before.updatedAt);

    // The token is masked in the message but stored unmasked.
    EXPECT_EQ(Kel({"config", "set", id, "token", "t0ken"}).out, "Configuration updated: token = ****\n");
    EXPECT_EQ(Entry(id).config->at("token"), "t0ken");
    EXPECT_EQ(Kel({"config", "set", id, "tags", ""}).out, "Configuration updated: tags = \n");

    const std::string registryText = test::ReadTextFile(KelDir() + "/registry.json");
    const KelRun invalid = Kel({"config", "set", id, "foo", "1"});
    EXPECT_EQ(invalid.status, 1);
    EXPECT_EQ(invalid.err,
              "Error: \"foo\" is not a valid setting for plugin \"shell\"\n"
              "Valid keys: artifact-tmp, concurrency, description, insecure, name, session-timeout, tags, "
              "task-timeout, temporary, token, untagged, url\n");
    // A rejected key leaves registry.json byte-for-byte unchanged.
    EXPECT_EQ(test::ReadTextFile(KelDir() + "/registry.json"), registryText);
    EXPECT_EQ(Kel({"config", "get", "nope"}).err, "Error: instance \"nope\" not found\n");
}

TEST_F(LogsAndConfigTest, ConfigSetOnARunningInstanceNeedsARestart) {
    const std::string id = InstallStarted();
    const KelRun set = Kel({"config", "set", id, "concurrency", "4"});
    EXPECT_EQ(set.out,
              "Configuration updated: concurrency = 4\n"
              "Note: instance is running. Restart required for changes to take effect.\n");
    EXPECT_EQ(Kel({"restart", id, "--non-interactive"}).status, 0);
    // The runner logs its arguments, so this line shows the restarted process received the new
    // concurrency.
    WaitForLog(id, "arg: --concurrency=4");
}

}  // namespace
}  // namespace kel::runner
