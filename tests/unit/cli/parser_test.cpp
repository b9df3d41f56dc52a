#include <gtest/gtest.h>

#include "cli/command_tree.hpp"
#include "cli/parser.hpp"

namespace kel::cli {
namespace {

// Parsing in-process: which command runs and what lands in the flag variables.
class ParseTest : public ::testing::Test {
protected:
    ParsedCommandLine Parse(const std::vector<std::string>& words) {
        auto parsed = ParseCommandLine(root, words);
        EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().error.message());
        return parsed ? *parsed : ParsedCommandLine{};
    }

    ParsedFlags flags;
    Command root = BuildCommandTree(flags);
};

TEST_F(ParseTest, StringListKeepsCommasWhileCommaListSplits) {
    Parse({"install", "shell", "--set", "a=1,b=2", "--set", "c=3"});
    EXPECT_EQ(flags.installSet, (std::vector<std::string>{"a=1,b=2", "c=3"}));
    Parse({"platform", "install", "--services", "a,b", "--services", "c"});
    EXPECT_EQ(flags.installServices, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ParseTest, JsonIsAcceptedBeforeOrAfterTheCommand) {
    EXPECT_EQ(Parse({"--json", "status"}).command->path, "kel status");
    EXPECT_TRUE(flags.json);
    flags.json = false;
    EXPECT_EQ(Parse({"status", "--json"}).command->path, "kel status");
    EXPECT_TRUE(flags.json);
    flags.json = false;
    EXPECT_EQ(Parse({"stop", "x", "--json"}).command->path, "kel stop");
    EXPECT_TRUE(flags.json);
}

TEST_F(ParseTest, PositionalsAreNeverTakenForCommands) {
    const auto logs = Parse({"logs", "install"});
    EXPECT_EQ(logs.command->path, "kel logs");
    EXPECT_EQ(logs.args, std::vector<std::string>{"install"});
    const auto collect = Parse({"platform", "collect", "ps", "up", "--tail", "5"});
    EXPECT_EQ(collect.command->path, "kel platform collect");
    EXPECT_EQ(collect.args, (std::vector<std::string>{"ps", "up"}));
    EXPECT_EQ(flags.collectTail, "5");
}

TEST_F(ParseTest, WordsAfterDoubleDashAreArguments) {
    struct Case {
        std::vector<std::string> words;
        std::string path;
        std::vector<std::string> args;
    };
    for (const Case& c : {
             Case{{"logs", "--", "shell-1"}, "kel logs", {"shell-1"}},
             Case{{"config", "set", "shell-1", "description", "--", "-v"},
                  "kel config set",
                  {"shell-1", "description", "-v"}},
             Case{{"logs", "-n", "3", "--", "--json", "--"}, "kel logs", {"--json", "--"}},
             Case{{"status", "--"}, "kel status", {}},
         }) {
        const auto parsed = Parse(c.words);
        EXPECT_EQ(parsed.command->path, c.path);
        EXPECT_EQ(parsed.args, c.args);
    }
    EXPECT_EQ(flags.logsLines, 3);
    EXPECT_FALSE(flags.json) << "a flag after -- is an argument";

    auto group = ParseCommandLine(root, {"platform", "--", "up"});
    ASSERT_FALSE(group);
    EXPECT_EQ(group.error().error.message(), "unknown command \"up\" for \"kel platform\"");
}

TEST_F(ParseTest, FlagsMayFollowArgumentsAndUseShortForms) {
    const auto logs = Parse({"logs", "shell-1", "-n", "3", "-f"});
    EXPECT_EQ(logs.args, std::vector<std::string>{"shell-1"});
    EXPECT_EQ(flags.logsLines, 3);
    EXPECT_TRUE(flags.logsFollow);
    Parse({"connect", "-t", "tok", "--name=", "https://x"});
    EXPECT_EQ(flags.connectToken, "tok");
    EXPECT_EQ(flags.connectName, "");
}

TEST_F(ParseTest, InheritedPlatformFlagsOnEitherSide) {
    Parse({"platform", "--dir", "/a", "ps"});
    EXPECT_EQ(flags.platformDir, "/a");
    Parse({"platform", "config", "show", "--dir", "/b", "--reveal"});
    EXPECT_EQ(flags.platformDir, "/b");
    EXPECT_TRUE(flags.reveal);
}

TEST_F(ParseTest, RecordsWhichFlagsWereGivenEvenWhenEmpty) {
    const auto parsed = Parse({"platform", "install", "--tag", "", "--dir", "/opt/tarnwick"});
    EXPECT_EQ(flags.tag, "");
    EXPECT_TRUE(parsed.changedFlags.contains("tag"));
    EXPECT_TRUE(parsed.changedFlags.contains("dir"));
    EXPECT_FALSE(parsed.changedFlags.contains("registry"));
}

TEST_F(ParseTest, HiddenDetachFlagStillParses) {
    Parse({"connect", "https://x", "--detach"});
    EXPECT_TRUE(flags.connectDetach);
}

}  // namespace
}  // namespace kel::cli
