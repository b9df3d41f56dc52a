/*
 * Tests ParseCommandLine on the tree from BuildCommandTree: which command path it selects, which
 * words become positional arguments, what the bound ParsedFlags fields end up holding, and which
 * error and command it reports. The fixture's tree writes into the fixture's own flags, so every
 * Parse call in a test updates the same object. Tests therefore reset a field, or the whole
 * struct, before a later expectation that must not see an earlier value. The error table instead
 * builds a fresh ParsedFlags and tree for each case. A failed parse carries both the message and
 * the command whose usage goes with it.
 */
#include <gtest/gtest.h>

#include "cli/command_tree.hpp"
#include "cli/parser.hpp"

namespace kel::cli {
namespace {

// Parsing in-process: which command runs and what lands in the flag variables.
class ParseTest : public ::testing::Test {
protected:
    // On failure this records a non-fatal expectation failure with the parser's message and
    // returns a default ParsedCommandLine, so one bad case does not stop the rest of the test.
    ParsedCommandLine Parse(const std::vector<std::string>& words) {
        auto parsed = ParseCommandLine(root, words);
        EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().error.message());
        return parsed ? *parsed : ParsedCommandLine{};
    }

    // flags must be declared before root: members are built in declaration order, and
    // BuildCommandTree binds the tree to flags, so swapping the two would hand it an object not
    // yet constructed.
    ParsedFlags flags;
    Command root = BuildCommandTree(flags);
};

// --set keeps each occurrence whole, commas included, while --services splits each occurrence on
// commas and appends the pieces: "a,b" then "c" gives a, b, c.
TEST_F(ParseTest, StringListKeepsCommasWhileCommaListSplits) {
    Parse({"install", "shell", "--set", "a=1,b=2", "--set", "c=3"});
    EXPECT_EQ(flags.installSet, (std::vector<std::string>{"a=1,b=2", "c=3"}));
    Parse({"platform", "install", "--services", "a,b", "--services", "c"});
    EXPECT_EQ(flags.installServices, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ParseTest, JsonIsAcceptedBeforeOrAfterTheCommand) {
    EXPECT_EQ(Parse({"--json", "status"}).command->path, "kel status");
    EXPECT_TRUE(flags.json);
    // Parse never clears flags, so without this reset the next EXPECT_TRUE would pass on the value
    // left by the previous call.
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
    // "ps" and "up" are not looked up as subcommands here: once "collect" is chosen they stay
    // arguments, and "--tail 5" still lands in collectTail.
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
    // Each case gives the words, the expected command path and the expected arguments. In the
    // third case "-n 3" comes before "--" and is still a flag, while "--json" and a second "--"
    // after it are plain arguments.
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
    // flags accumulates over all the cases: logsLines holds 3 from the third case, and json stays
    // false because its only "--json" came after "--".
    EXPECT_EQ(flags.logsLines, 3);
    EXPECT_FALSE(flags.json) << "a flag after -- is an argument";

    // A group command such as platform takes no arguments, so a word after "--" is still reported
    // as an unknown subcommand of the group.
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
    // --dir is declared on platform and inherited by its subcommands: it is accepted before the
    // subcommand here and after it below.
    Parse({"platform", "--dir", "/a", "ps"});
    EXPECT_EQ(flags.platformDir, "/a");
    // This overwrites the "/a" from the previous call, and --reveal, which belongs to config show,
    // parses alongside it.
    Parse({"platform", "config", "show", "--dir", "/b", "--reveal"});
    EXPECT_EQ(flags.platformDir, "/b");
    EXPECT_TRUE(flags.reveal);
}

TEST_F(ParseTest, RecordsWhichFlagsWereGivenEvenWhenEmpty) {
    // changedFlags holds the long names of the flags actually given, without dashes. "--tag ''"
    // counts as given although the value is empty, while registry, never given, is absent.
    const auto parsed = Parse({"platform", "install", "--tag", "", "--dir", "/opt/tarnwick"});
    EXPECT_EQ(flags.tag, "");
    EXPECT_TRUE(parsed.changedFlags.contains("tag"));
    EXPECT_TRUE(parsed.changedFlags.contains("dir"));
    EXPECT_FALSE(parsed.changedFlags.contains("registry"));
}

TEST_F(ParseTest, ParserErrorsNameTheFlagAndTheCommand) {
    struct Case {
        std::vector<std::string> words;
        std::string command;  // the command whose usage goes with the error
        std::string message;
    };
    // Worked points in this table: 2147483648 is one past the largest 32-bit int, so it fails to
    // convert. "-n=x" is reported under the long name --lines. In "-fx", f is a known boolean, so
    // only "-x" is unknown, and in "-f3" the 3 becomes "-3". "--dir=" is unknown to status because
    // dir is declared on platform. "--services=," leaves only empty pieces, so the value counts as
    // missing. A conversion error wins over a later --help.
    for (const Case& c : {
             Case{{"logs", "x", "--lines", "abc"}, "kel logs", "Could not convert: --lines = abc"},
             Case{{"logs", "x", "--lines", "5.5"}, "kel logs", "Could not convert: --lines = 5.5"},
             Case{{"logs", "x", "-n", "2147483648"}, "kel logs", "Could not convert: --lines = 2147483648"},
             Case{{"logs", "x", "-n"}, "kel logs", "--lines: 1 required INT missing"},
             Case{{"connect", "--token"}, "kel connect", "--token: 1 required TEXT missing"},
             Case{{"connect", "-t", "--", "x"}, "kel connect", "--token: 1 required TEXT missing"},
             Case{{"platform", "--dir"}, "kel platform", "--dir: 1 required TEXT missing"},
             Case{{"logs", "x", "-n", "3", "--lines", "abc"}, "kel logs", "Could not convert: --lines = abc"},
             Case{{"logs", "x", "-n=x"}, "kel logs", "Could not convert: --lines = x"},
             Case{{"logs", "x", "--follow=maybe"}, "kel logs", "Could not convert: --follow = maybe"},
             // Only the usual spellings of a truth value.
             Case{{"logs", "x", "--follow=yes"}, "kel logs", "Could not convert: --follow = yes"},
             Case{{"logs", "x", "--follow=on"}, "kel logs", "Could not convert: --follow = on"},
             Case{{"logs", "x", "--follow=enable"}, "kel logs", "Could not convert: --follow = enable"},
             Case{{"logs", "x", "--follow=2"}, "kel logs", "Could not convert: --follow = 2"},
             Case{{"logs", "x", "--follow=tRUE"}, "kel logs", "Could not convert: --follow = tRUE"},
             Case{{"status", "--json=yes"}, "kel status", "Could not convert: --json = yes"},
             Case{{"logs", "x", "-f=on"}, "kel logs", "Could not convert: --follow = on"},
             Case{{"platform", "install", "--services=,"},
                  "kel platform install",
                  "--services: 1 required TEXT missing"},
             Case{{"status", "-x"}, "kel status", "unknown flag: -x"},
             Case{{"status", "-xh"}, "kel status", "unknown flag: -xh"},
             Case{{"logs", "x", "-fx"}, "kel logs", "unknown flag: -x"},
             Case{{"status", "--bogus=1"}, "kel status", "unknown flag: --bogus"},
             Case{{"status", "--dir="}, "kel status", "unknown flag: --dir"},
             Case{{"--bogus", "status"}, "kel status", "unknown flag: --bogus"},
             Case{{"platform", "-5"}, "kel platform", "unknown flag: -5"},
             Case{{"frobnicate", "--bogus"}, "kel", "unknown command \"frobnicate\" for \"kel\""},
             // The first word that names no command ends the command path.
             Case{{"frobnicate", "status"}, "kel", "unknown command \"frobnicate\" for \"kel\""},
             Case{{"frobnicate", "platform", "ps"}, "kel", "unknown command \"frobnicate\" for \"kel\""},
             Case{{"platform", "frob", "ps"}, "kel platform", "unknown command \"frob\" for \"kel platform\""},
             Case{{"platform", "config", "frob", "show"},
                  "kel platform config",
                  "unknown command \"frob\" for \"kel platform config\""},
             // "--=" is a flag with no name wherever it stands, never an argument.
             Case{{"status", "--="}, "kel status", "unknown flag: --="},
             Case{{"--=", "status"}, "kel status", "unknown flag: --="},
             Case{{"platform", "up", "--="}, "kel platform up", "unknown flag: --="},
             Case{{"platform", "logs", "gateway", "--=x"}, "kel platform logs", "unknown flag: --="},
             // Words that look like flags are flags.
             Case{{"status", "-5"}, "kel status", "unknown flag: -5"},
             Case{{"status", "-3x"}, "kel status", "unknown flag: -3x"},
             Case{{"config", "set", "shell-1", "concurrency", "-1"}, "kel config set", "unknown flag: -1"},
             Case{{"logs", "x", "-f3"}, "kel logs", "unknown flag: -3"},
             Case{{"status", "---x"}, "kel status", "bad flag syntax: ---x"},
             Case{{"status", "---"}, "kel status", "bad flag syntax: ---"},
             // --version belongs to the root alone.
             Case{{"--version", "status"}, "kel status", "unknown flag: --version"},
             Case{{"status", "--version"}, "kel status", "unknown flag: --version"},
             Case{{"--version", "platform", "ps"}, "kel platform ps", "unknown flag: --version"},
             Case{{"platform", "config", "--reveal", "show"}, "kel platform config show", "unknown flag: --reveal"},
             Case{{"logs", "x", "--lines", "abc", "--help"}, "kel logs", "Could not convert: --lines = abc"},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        // A fresh ParsedFlags and tree for each case keep values from earlier cases, and from the
        // fixture, out of this case.
        ParsedFlags fresh;
        const Command tree = BuildCommandTree(fresh);
        auto parsed = ParseCommandLine(tree, c.words);
        ASSERT_FALSE(parsed);
        // For an unknown flag the whole command path is resolved first, so {"--bogus", "status"}
        // names "kel status". For an unknown word the last matched command is named, as in "kel
        // platform" for "frob".
        EXPECT_EQ(parsed.error().command->path, c.command);
        EXPECT_EQ(parsed.error().error.message(), c.message);
    }
}

TEST_F(ParseTest, ShortFlagClustersAndAttachedValues) {
    // In "-fn3", f sets follow and n, which takes a value, takes the rest of the cluster, "3", as
    // that value.
    Parse({"logs", "x", "-fn3"});
    EXPECT_TRUE(flags.logsFollow);
    EXPECT_EQ(flags.logsLines, 3);
    // Resetting the whole struct makes the next follow check prove that "-fn 7" set it, rather
    // than the earlier call.
    flags = {};
    Parse({"logs", "x", "-fn", "7"});
    EXPECT_TRUE(flags.logsFollow);
    EXPECT_EQ(flags.logsLines, 7);
    // t takes a value, so it consumes "n" from its cluster and "x" becomes a positional argument.
    // connectName was never set, so it stays empty.
    Parse({"connect", "-tn", "x"});
    EXPECT_EQ(flags.connectToken, "n") << "a value flag takes the rest of its cluster";
    EXPECT_EQ(flags.connectName, "");
    // A flag that needs a value takes the next word even when it looks like a flag: --token takes
    // "--name=" and -n takes "-x".
    Parse({"connect", "--token", "--name=", "-n", "-x"});
    EXPECT_EQ(flags.connectToken, "--name=") << "the next word is the value, whatever it looks like";
    EXPECT_EQ(flags.connectName, "-x");
    // h in a short cluster requests help just as --help does.
    EXPECT_TRUE(Parse({"logs", "x", "-hf"}).helpRequested);
}

TEST_F(ParseTest, FlagValueForms) {
    struct Case {
        std::vector<std::string> words;
        bool follow;
        int lines;
    };
    for (const Case& c : {
             // Each case is appended after "logs x". A follow of false and lines of 50 are what
             // the reset flags hold when the case does not set them. Truth values accept
             // 1/t/T/true/True/TRUE and 0/f/F/false/False/FALSE, and a bare "=" means true. "-n="
             // and "--lines=" give 0. "0x10" reads as hex 16, "010" as octal 8, and a leading sign
             // is accepted.
             Case{{"--follow"}, true, 50},
             Case{{"--follow="}, true, 50},
             Case{{"--follow=false"}, false, 50},
             Case{{"--follow=False"}, false, 50},
             Case{{"--follow=FALSE"}, false, 50},
             Case{{"--follow=f"}, false, 50},
             Case{{"--follow=F"}, false, 50},
             Case{{"--follow=0"}, false, 50},
             Case{{"--follow=1"}, true, 50},
             Case{{"--follow=t"}, true, 50},
             Case{{"--follow=T"}, true, 50},
             Case{{"--follow=TRUE"}, true, 50},
             Case{{"--follow=True"}, true, 50},
             Case{{"--follow", "--follow=0"}, false, 50},
             // A short flag takes "=" as its long form does.
             Case{{"-n=5"}, false, 5},
             Case{{"-f=false"}, false, 50},
             Case{{"-f=true"}, true, 50},
             Case{{"-f="}, true, 50},
             Case{{"-fn=7"}, true, 7},
             Case{{"-n="}, false, 0},
             // A single-value flag given twice: the last one wins.
             Case{{"-n", "3", "--lines", "4", "-n", "5"}, false, 5},
             Case{{"-n=3", "-n4"}, false, 4},
             Case{{"--lines", "0x10"}, false, 16},
             Case{{"--lines", "010"}, false, 8},
             Case{{"--lines", "-5"}, false, -5},
             Case{{"--lines", "+5"}, false, 5},
             Case{{"--lines="}, false, 0},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        // Each case starts from default flag values, so a value from an earlier case cannot
        // satisfy the expectations.
        flags = {};
        // The fixed "logs x" prefix also checks that "x" stays the only argument, whatever flag
        // forms follow it.
        std::vector<std::string> words = {"logs", "x"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const auto parsed = Parse(words);
        EXPECT_EQ(parsed.args, std::vector<std::string>{"x"});
        EXPECT_EQ(flags.logsFollow, c.follow);
        EXPECT_EQ(flags.logsLines, c.lines);
    }
}

TEST_F(ParseTest, CommaListsDropEmptyPiecesButKeepAnEmptyWord) {
    // ",a,,b" yields only a and b because empty pieces are dropped, but "--services=" as a whole
    // word appends one empty string.
    Parse({"platform", "install", "--services", ",a,,b", "--services="});
    EXPECT_EQ(flags.installServices, (std::vector<std::string>{"a", "b", ""}));
}

TEST_F(ParseTest, ALoneDashAndWordsAfterDoubleDashAreArguments) {
    // A lone "-" is not a flag, so it is passed through as an argument.
    EXPECT_EQ(Parse({"status", "-"}).args, (std::vector<std::string>{"-"}));
    EXPECT_EQ(Parse({"config", "set", "shell-1", "concurrency", "--", "-1"}).args,
              (std::vector<std::string>{"shell-1", "concurrency", "-1"}));
    // After "--", "--=x" and "-5" are arguments, although the same words before "--" are reported
    // as unknown flags.
    EXPECT_EQ(Parse({"platform", "logs", "--", "--=x", "-5"}).args, (std::vector<std::string>{"--=x", "-5"}));
}

TEST_F(ParseTest, TheSelectedCommandRunsWithItsVersionFlagOnlyAtTheRoot) {
    // --version is accepted only on the root command, here with no subcommand, and sets
    // flags.version.
    EXPECT_EQ(Parse({"--version"}).command->path, "kel");
    EXPECT_TRUE(flags.version);
    // --json before the command and platform's --dir between platform and ps still resolve to "kel
    // platform ps".
    EXPECT_EQ(Parse({"--json", "platform", "--dir", "/a", "ps"}).command->path, "kel platform ps");
}

TEST_F(ParseTest, HelpWinsOverUnknownWords) {
    // Each list holds -h or --help alongside an unknown flag or command, and help is still
    // reported instead of an error; "-hx" is a cluster with h first.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"status", "--bogus", "--help"}, {"platform", "-h", "frob"}, {"frob", "-h"}, {"-hx"}}) {
        SCOPED_TRACE(testing::PrintToString(words));
        EXPECT_TRUE(Parse(words).helpRequested);
    }
    // --help given before a subcommand still resolves the full path, so the help is for ps.
    EXPECT_EQ(Parse({"platform", "--help", "ps"}).command->path, "kel platform ps");
    // --help takes a truth value like any boolean flag, so "=false" leaves help off.
    EXPECT_FALSE(Parse({"logs", "x", "--help=false"}).helpRequested);
}

TEST_F(ParseTest, HiddenDetachFlagStillParses) {
    // The flag is hidden but is still parsed and sets connectDetach.
    Parse({"connect", "https://x", "--detach"});
    EXPECT_TRUE(flags.connectDetach);
}

}  // namespace
}  // namespace kel::cli
