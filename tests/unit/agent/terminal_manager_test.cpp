// Real shells on real pseudo-terminals (and on pipes).
#include "agent/terminal_manager.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include "base/utf8.hpp"

namespace kel::agent {
namespace {

using namespace std::chrono_literals;

// Collects every chunk per session and lets the test wait for text to appear.
class OutputLog {
public:
    TerminalManager::OutputCallback Callback() {
        return [this](const std::string& id, std::string_view data, bool moreFollows) {
            std::lock_guard lock(mu_);
            chunks_[id].emplace_back(data);
            lastMoreFollows_[id] = moreFollows;
            changed_.notify_all();
        };
    }
    // Whether the last chunk so far ended a burst, as the last of each burst must.
    bool BurstEnded(const std::string& id) const {
        std::lock_guard lock(mu_);
        const auto it = lastMoreFollows_.find(id);
        return it != lastMoreFollows_.end() && !it->second;
    }
    std::string All(const std::string& id) const {
        std::lock_guard lock(mu_);
        std::string joined;
        if (auto it = chunks_.find(id); it != chunks_.end()) {
            for (const std::string& chunk : it->second) joined += chunk;
        }
        return joined;
    }
    std::vector<std::string> Chunks(const std::string& id) const {
        std::lock_guard lock(mu_);
        auto it = chunks_.find(id);
        return it == chunks_.end() ? std::vector<std::string>{} : it->second;
    }
    bool WaitFor(const std::string& id, const std::string& text, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, timeout, [&] {
            std::string joined;
            for (const std::string& chunk : chunks_[id]) joined += chunk;
            return joined.find(text) != std::string::npos;
        });
    }

private:
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::map<std::string, std::vector<std::string>> chunks_;
    std::map<std::string, bool> lastMoreFollows_;
};

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

TEST(TerminalManager, ShellOnAPseudoTerminal) {
    OutputLog log;
    TaskCounter tasks;
    TerminalManager terminals(log.Callback(), tasks);
    ASSERT_TRUE(terminals.StartSession("s1"));
    EXPECT_TRUE(terminals.HasSession("s1"));
    EXPECT_EQ(tasks.Live(), 3) << "the main flow, the session's reader and its input writer";
    terminals.WriteInput("s1", "echo \"term=$TERM tty=$(tty)\"; echo done-$((6*7))\n");
    ASSERT_TRUE(log.WaitFor("s1", "done-42")) << log.All("s1");
    EXPECT_NE(log.All("s1").find("term=xterm-256color tty=/dev/pts/"), std::string::npos) << log.All("s1");
    for (const std::string& chunk : log.Chunks("s1")) EXPECT_LE(chunk.size(), 2048u);

    terminals.WriteInput("s1", "exit\n");
    EXPECT_TRUE(WaitUntil([&] { return !terminals.HasSession("s1"); })) << "the session ends with its shell";
    terminals.WriteInput("s1", "echo ignored\n");
    terminals.StopSession("s1");
    terminals.StopSession("never-started");
}

TEST(TerminalManager, CyrillicOutputNeverCutInTwo) {
    OutputLog log;
    TaskCounter tasks;
    TerminalManager terminals(log.Callback(), tasks);
    ASSERT_TRUE(terminals.StartSession("ru"));
    // One large write of two-byte letters after a one-byte prefix: wherever the reads cut
    // it at an even offset, a letter is cut in two.
    terminals.WriteInput("ru",
                         "stty -echo; s=\u0416\u0436; for i in 1 2 3 4 5 6 7 8 9 10 11 12; do s=$s$s; done; "
                         "printf x%s \"$s\"; echo; echo E\"\"ND\n");
    ASSERT_TRUE(log.WaitFor("ru", "END")) << log.All("ru").size();  // the echo of the command line reads E""ND
    EXPECT_TRUE(WaitUntil([&] { return log.BurstEnded("ru"); })) << "output stopped with more said to follow";
    std::size_t letters = 0;
    for (const std::string& chunk : log.Chunks("ru")) {
        for (std::size_t pos = 0; pos < chunk.size();) {
            const utf8::Rune rune = utf8::Decode(chunk, pos);
            ASSERT_TRUE(rune.valid) << "a chunk holds a broken character";
            letters += rune.value >= 0x400 && rune.value <= 0x4FF;
            pos += rune.size;
        }
    }
    EXPECT_GE(letters, 8192u);
}

TEST(TerminalManager, StopAndRepeatedStart) {
    OutputLog log;
    TaskCounter tasks;
    TerminalManager terminals(log.Callback(), tasks);
    ASSERT_TRUE(terminals.StartSession("s"));
    terminals.WriteInput("s", "echo p\"\"id=$$\n");
    ASSERT_TRUE(log.WaitFor("s", "pid="));
    const std::string text = log.All("s");
    const pid_t first = std::stoi(text.substr(text.find("pid=") + 4));

    ASSERT_TRUE(terminals.StartSession("s"));  // the earlier shell is stopped first
    EXPECT_TRUE(WaitUntil([&] { return ::kill(first, 0) != 0; }));
    terminals.WriteInput("s", "echo second-\"\"shell\n");
    EXPECT_TRUE(log.WaitFor("s", "second-shell"));
    EXPECT_TRUE(terminals.HasSession("s")) << "the old reader must not stop the new session";

    terminals.StopSession("s");
    EXPECT_FALSE(terminals.HasSession("s"));
    EXPECT_TRUE(WaitUntil([&] { return tasks.Live() == 1; }));
}

TEST(TerminalManager, PipeModeWhenThereIsNoPseudoTerminal) {
    OutputLog log;
    TaskCounter tasks;
    ::setenv("TERM", "dumb-test", 1);
    TerminalManager terminals(log.Callback(), tasks, false);
    ASSERT_TRUE(terminals.StartSession("p"));
    EXPECT_EQ(tasks.Live(), 4) << "two readers (output and error) and the input writer";
    terminals.WriteInput("p", "echo out-$TERM; echo err-line >&2\n");
    EXPECT_TRUE(log.WaitFor("p", "out-dumb-test"));
    EXPECT_TRUE(log.WaitFor("p", "err-line"));
    for (const std::string& chunk : log.Chunks("p")) EXPECT_LE(chunk.size(), 1024u);
    terminals.WriteInput("p", "exit\n");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(terminals.HasSession("p")) << "in pipe mode the session stays until it is stopped";
    terminals.StopSession("p");
    EXPECT_FALSE(terminals.HasSession("p"));
}

TEST(TerminalManager, ShellChoice) {
    EXPECT_EQ(TerminalManager::ShellPath(), ::access("/bin/bash", X_OK) == 0 ? "/bin/bash" : "/bin/sh");
}

}  // namespace
}  // namespace kel::agent
