// Real shells on real pseudo-terminals (and on pipes).
#include "agent/terminal_manager.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <regex>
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
    EXPECT_TRUE(WaitUntil([&] { return !terminals.HasSession("p"); })) << "the session ends with its shell";
    terminals.StopSession("p");
}

// Exits reported through the callback, in the order they came.
class ExitLog {
public:
    TerminalManager::ExitCallback Callback(const OutputLog& output) {
        return [this, &output](const std::string& id, int code) {
            std::lock_guard lock(mu_);
            exits_.push_back({id, code, output.All(id)});
        };
    }
    struct Exit {
        std::string id;
        int code;
        std::string outputBefore;  // all the session's output when its exit was reported
    };
    std::vector<Exit> All() const {
        std::lock_guard lock(mu_);
        return exits_;
    }

private:
    mutable std::mutex mu_;
    std::vector<Exit> exits_;
};

TEST(TerminalManager, WindowSizeAtStartAndAfterResizes) {
    OutputLog log;
    TaskCounter tasks;
    TerminalManager terminals(log.Callback(), tasks);
    ASSERT_TRUE(terminals.StartSession("sized", WindowSize{120, 40}));
    ASSERT_TRUE(terminals.StartSession("default"));
    terminals.WriteInput("sized", "stty size; echo do\"\"ne1\n");
    terminals.WriteInput("default", "stty size; echo do\"\"ne1\n");
    ASSERT_TRUE(log.WaitFor("sized", "done1"));
    ASSERT_TRUE(log.WaitFor("default", "done1"));
    EXPECT_NE(log.All("sized").find("40 120"), std::string::npos) << log.All("sized");
    EXPECT_NE(log.All("default").find("24 80"), std::string::npos) << log.All("default");

    // The program in the foreground learns of the change (a shell of its own that only
    // waits: bash's builtin read keeps it in the foreground itself).
    terminals.WriteInput("sized",
                         "bash -c 'trap \"echo winch; stty size; exit 0\" WINCH; echo tra\"\"pped; "
                         "while :; do read -t 0.05 x; done'\n");
    ASSERT_TRUE(log.WaitFor("sized", "trapped"));
    terminals.ResizeSession("sized", WindowSize{100, 30});
    EXPECT_TRUE(log.WaitFor("sized", "winch\r\n30 100")) << log.All("sized");

    // Many in a row, and for sessions that do not exist: the session keeps working.
    for (int i = 1; i <= 1000; ++i) terminals.ResizeSession("sized", WindowSize{i % 200 + 1, i % 50 + 1});
    terminals.ResizeSession("sized", WindowSize{10000, 10000});
    terminals.ResizeSession("unknown", WindowSize{90, 20});
    terminals.WriteInput("sized", "stty size; echo do\"\"ne2\n");
    ASSERT_TRUE(log.WaitFor("sized", "done2"));
    EXPECT_NE(log.All("sized").find("10000 10000"), std::string::npos);
}

TEST(TerminalManager, AShellThatEndsIsReportedAfterItsLastOutput) {
    struct Case {
        const char* name;
        bool pseudoTerminal;
        const char* input;
        int code;
    };
    for (const Case& c : {
             Case{"exit 3", true, "echo last-\"\"words; exit 3\n", 3},
             Case{"killed", true, "echo last-\"\"words; kill -9 $$\n", 137},
             Case{"hung up", true, "echo last-\"\"words; kill -HUP $$\n", 129},
             Case{"pipe exit", false, "echo last-\"\"words; exit 5\n", 5},
             // A job left in the background holds the terminal open for 30 s more: the
             // shell's end is reported without waiting for it.
             Case{"job left running", true, "sleep 30 & echo job=$!; echo last-\"\"words; exit 4\n", 4},
             Case{"pipe job left running", false, "sleep 30 & echo job=$!; echo last-\"\"words; exit 6\n", 6},
         }) {
        OutputLog log;
        ExitLog exits;
        TaskCounter tasks;
        TerminalManager terminals(log.Callback(), tasks, c.pseudoTerminal, exits.Callback(log));
        ASSERT_TRUE(terminals.StartSession("s"));
        terminals.WriteInput("s", c.input);
        ASSERT_TRUE(WaitUntil([&] { return !exits.All().empty(); })) << c.name;
        const auto reported = exits.All();
        ASSERT_EQ(reported.size(), 1u) << c.name;
        EXPECT_EQ(reported[0].id, "s");
        EXPECT_EQ(reported[0].code, c.code) << c.name;
        EXPECT_NE(reported[0].outputBefore.find("last-words"), std::string::npos) << c.name;
        EXPECT_EQ(log.All("s"), reported[0].outputBefore) << c.name << ": output after the exit";
        EXPECT_FALSE(terminals.HasSession("s"));
        terminals.ResizeSession("s", WindowSize{100, 30});  // an ended session: ignored
        std::smatch job;  // the echo of the typed line has "job=$!", the output the number
        if (std::regex_search(reported[0].outputBefore, job, std::regex("job=([0-9]+)"))) {
            ::kill(static_cast<pid_t>(std::stol(job[1])), SIGKILL);
        }
    }
}

TEST(TerminalManager, AStoppedSessionIsNotReportedAsEnded) {
    OutputLog log;
    ExitLog exits;
    TaskCounter tasks;
    TerminalManager terminals(log.Callback(), tasks, true, exits.Callback(log));
    ASSERT_TRUE(terminals.StartSession("s"));
    ASSERT_TRUE(terminals.StartSession("s"));  // replaced: the first shell ends unreported
    terminals.WriteInput("s", "echo rea\"\"dy\n");
    ASSERT_TRUE(log.WaitFor("s", "ready"));
    // A resize racing the stop.
    std::thread resizer([&] {
        for (int i = 0; i < 200; ++i) terminals.ResizeSession("s", WindowSize{80 + i % 5, 24});
    });
    terminals.StopSession("s");
    resizer.join();
    EXPECT_TRUE(WaitUntil([&] { return tasks.Live() == 1; }));
    EXPECT_TRUE(exits.All().empty());
}

TEST(TerminalManager, ShellChoice) {
    EXPECT_EQ(TerminalManager::ShellPath(), ::access("/bin/bash", X_OK) == 0 ? "/bin/bash" : "/bin/sh");
}

}  // namespace
}  // namespace kel::agent
