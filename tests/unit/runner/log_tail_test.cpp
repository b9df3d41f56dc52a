/*
 * Tests reading the last n lines of a runner log against a simple reference split over random
 * content. It also tests the whole-lines variant used before following a log, and the error for a
 * missing file.
 */
#include "runner/log_tail.hpp"

#include <gtest/gtest.h>

#include <random>

#include <fcntl.h>

#include "base/files.hpp"

#include "support/temp_dir.hpp"

namespace kel::runner {
namespace {

using test::TempDir;
using test::WriteTextFile;

// Each call writes the content to a fresh temporary log. On a read error the test fails and an
// empty list is returned.
std::vector<std::string> LastLines(const std::string& content, long long n) {
    TempDir dir;
    WriteTextFile(dir / "runner.log", content);
    auto lines = ReadLastNLines(dir / "runner.log", n);
    EXPECT_TRUE(lines) << lines.error().message();
    return lines ? *lines : std::vector<std::string>{};
}

// What the last n lines are, computed the slow, obvious way.
std::vector<std::string> NaiveLastLines(const std::string& content, long long n) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final line without a feed still counts, a trailing feed adds no empty line, and "\r" is
    // stripped only right before a feed.
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        const bool terminated = end != std::string::npos;
        if (!terminated) end = content.size();
        std::string line = content.substr(start, end - start);
        if (terminated && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    if (n <= 0) return {};
    if (lines.size() > static_cast<std::size_t>(n)) lines.erase(lines.begin(), lines.end() - n);
    return lines;
}

TEST(ReadLastNLines, Cases) {
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(LastLines(ten, 3), (std::vector<std::string>{"line 8", "line 9", "line 10"}));
    EXPECT_EQ(LastLines(ten, 50).size(), 10u);
    EXPECT_TRUE(LastLines(ten, 0).empty());
    EXPECT_TRUE(LastLines(ten, -5).empty());
    // The last line is returned even without its feed.
    EXPECT_EQ(LastLines("a\nb", 5), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(LastLines("a\r\nb\r\n", 5), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(LastLines("\n\n", 5), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(LastLines("x\n", 1), (std::vector<std::string>{"x"}));

    const std::string huge(300 * 1024, 'h');
    // A single line of 300 KiB is returned whole.
    EXPECT_EQ(LastLines("before\n" + huge + "\nafter\n", 2), (std::vector<std::string>{huge, "after"}));
}

TEST(ReadLastNLines, AgreesWithTheObviousWayAcrossChunkBoundaries) {
    // The fixed seed makes every round repeat exactly.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        std::string content;
        const int lines = static_cast<int>(random() % 400);
        for (int i = 0; i < lines; ++i) {
            // About one line in five is up to 70000 bytes, so lines cross whatever read chunks the
            // reader uses.
            const std::size_t length = random() % 5 == 0 ? random() % 70000 : random() % 120;
            content.append(length, static_cast<char>('a' + i % 26));
            if (random() % 7 == 0) content += '\r';
            content += '\n';
        }
        if (random() % 2 == 0) content += "unterminated";
        for (const long long n : {1LL, 2LL, 50LL, 1000LL}) {
            ASSERT_EQ(LastLines(content, n), NaiveLastLines(content, n)) << "round " << round << " n " << n;
        }
    }
}

// For following, the last lines end at the last line feed: a line caught half-written
// (here "tick 3" without its feed) is left where following starts, so it is printed whole
// and once instead of as "tick 3" and an empty line after it.
TEST(ReadLastWholeLines, ALineStillBeingWrittenIsLeftToFollowing) {
    struct Case {
        std::string content;
        long long count;
        std::vector<std::string> lines;
        off_t end;
    };
    // end is the offset just past the last line feed, e.g. 14 for "tick 1\ntick 2\n". With count 5
    // only the two whole lines come back. Content with no feed at all is read to its end (11).
    for (const Case& c : std::vector<Case>{
             {"tick 1\ntick 2\ntick 3", 1, {"tick 2"}, 14},
             {"tick 1\ntick 2\ntick 3", 5, {"tick 1", "tick 2"}, 14},
             {"tick 1\ntick 2\n", 1, {"tick 2"}, 14},
             {"no feed yet", 1, {"no feed yet"}, 11},  // nothing whole: read as it is
             {"", 1, {}, 0},
         }) {
        TempDir dir;
        WriteTextFile(dir / "runner.log", c.content);
        // UniqueFd closes the descriptor when each case ends.
        UniqueFd fd(::open((dir / "runner.log").c_str(), O_RDONLY | O_CLOEXEC));
        auto last = ReadLastWholeLinesOf(fd.get(), c.count);
        ASSERT_TRUE(last) << last.error().message();
        EXPECT_EQ(last->lines, c.lines) << c.content;
        EXPECT_EQ(last->end, c.end) << c.content;
    }
}

TEST(ReadLastNLines, MissingFileFails) {
    TempDir dir;
    auto lines = ReadLastNLines(dir / "none.log", 5);
    ASSERT_FALSE(lines);
    // The error keeps the errno of the failed open.
    EXPECT_EQ(lines.error().code(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace kel::runner
