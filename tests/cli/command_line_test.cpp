// The command tree as operators meet it: help, argument rules, errors and exit statuses.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include <fmt/format.h>

#include "build_version.hpp"
#include "cli/command_tree.hpp"
#include "support/run_kel.hpp"

namespace kel::cli {
namespace {

using test::KelRun;

using test::RunKel;

struct ErrorCase {
    std::vector<std::string> args;
    std::string usageLine;  // first usage line expected before the error, empty for none
    std::string errorLine;
};

TEST(CommandLine, ArgumentRuleAndParserErrors) {
    const std::vector<ErrorCase> cases = {
        {{"start"}, "  kel start [instance_id|plugin] [flags]", "Error: accepts 1 arg(s), received 0"},
        {{"config", "set", "a", "b"},
         "  kel config set [instance_id] [key] [value] [flags]",
         "Error: accepts 3 arg(s), received 2"},
        {{"connect", "a", "b"}, "  kel connect [app_url] [flags]", "Error: accepts at most 1 arg(s), received 2"},
        {{"platform", "config", "set"}, "", "Error: requires at least 1 arg(s), only received 0"},
        {{"platform", "enable"}, "", "Error: accepts 1 arg(s), received 0"},
        {{"frobnicate"}, "  kel [command]", "Error: unknown command \"frobnicate\" for \"kel\""},
        {{"frobnicate", "status"}, "  kel [command]", "Error: unknown command \"frobnicate\" for \"kel\""},
        // Refused before anything runs: no docker call, no table.
        {{"platform", "up", "--="}, "", "Error: unknown flag: --="},
        {{"status", "--="}, "  kel status [flags]", "Error: unknown flag: --="},
        {{"status", "-5"}, "  kel status [flags]", "Error: unknown flag: -5"},
        {{"--version", "status"}, "  kel status [flags]", "Error: unknown flag: --version"},
        {{"config", "frob"}, "  kel config [command]", "Error: unknown command \"frob\" for \"kel config\""},
        {{"install", "shell", "--bogus"}, "  kel install [plugin] [flags]", "Error: unknown flag: --bogus"},
        {{"platform", "ps", "--bogus"}, "", "Error: unknown flag: --bogus"},
        {{"completion", "tcsh"},
         "  kel completion [bash|zsh|fish] [flags]",
         "Error: unsupported shell \"tcsh\" (choose bash, zsh or fish)"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const KelRun run = RunKel(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        ASSERT_TRUE(run.err.ends_with(c.errorLine + "\n")) << run.err;
        EXPECT_EQ(run.err.find("Error: "), run.err.rfind("Error: ")) << "printed once";
        if (c.usageLine.empty()) {
            EXPECT_EQ(run.err, c.errorLine + "\n");
        } else {
            EXPECT_TRUE(run.err.starts_with("Usage:\n" + c.usageLine + "\n")) << run.err;
        }
    }
}

TEST(CommandLine, BadFlagValueFailsWithUsage) {
    const KelRun run = RunKel({"logs", "x", "--lines", "abc"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("Usage:\n  kel logs [instance_id] [flags]\n")) << run.err;
    EXPECT_NE(run.err.find("\nError: "), std::string::npos);
}

TEST(CommandLine, RootAndGroupsPrintTheirHelp) {
    const KelRun root = RunKel({});
    EXPECT_EQ(root.status, 0);
    EXPECT_TRUE(root.out.starts_with("TarnWick CLI — runners and platform stack\n\nUsage:\n  kel [command]\n"));
    // Sub-commands are listed sorted by name.
    const std::vector<std::string> order = {"completion", "config", "connect",  "connects", "help",
                                            "install",    "logs",   "platform", "remove",   "restart",
                                            "start",      "status", "stop",     "update"};
    std::size_t last = 0;
    for (const std::string& name : order) {
        const std::size_t at = root.out.find("\n  " + name + " ");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name;
        last = at;
    }

    const KelRun group = RunKel({"platform", "config"});
    EXPECT_EQ(group.status, 0);
    EXPECT_TRUE(group.out.starts_with("Show, get, set and diff platform configuration stored in <dir>/.env.\n"));
    for (const char* sub : {"diff", "get", "set", "show"})
        EXPECT_NE(group.out.find(std::string("\n  ") + sub + " "), std::string::npos);
    EXPECT_NE(group.out.find("--dir string"), std::string::npos) << "inherited platform flags are listed";
}

// One line for bug reports, from the root only; the root help lists the flag.
TEST(CommandLine, VersionLine) {
    const KelRun version = RunKel({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, fmt::format("kel {} ({}, {})\n", build::kVersion, build::kCommit, build::kBuildDate));
    EXPECT_TRUE(std::regex_match(version.out,
                                 std::regex("kel [0-9]+\\.[0-9]+\\.[0-9]+ \\([^,]+, [0-9]{4}-[0-9]{2}-[0-9]{2}\\)\n")))
        << version.out;
    EXPECT_EQ(version.err, "");
    EXPECT_NE(RunKel({"--help"}).out.find("\n      --version   version for kel\n"), std::string::npos);

    const KelRun onALeaf = RunKel({"status", "--version"});
    EXPECT_EQ(onALeaf.status, 1);
    EXPECT_TRUE(onALeaf.err.ends_with("Error: unknown flag: --version\n")) << onALeaf.err;
}

// Every command answers --help (and `kel help <path>`) with its own texts.
TEST(CommandLine, EveryCommandHasItsHelp) {
    ParsedFlags flags;
    const Command root = BuildCommandTree(flags);
    std::function<void(const Command&, std::vector<std::string>)> check = [&](const Command& command,
                                                                              std::vector<std::string> words) {
        SCOPED_TRACE(command.path);
        std::string intro(command.longHelp.empty() ? command.shortHelp : command.longHelp);
        while (intro.ends_with("\n")) intro.pop_back();
        std::vector<std::string> withHelp = words;
        withHelp.push_back("--help");
        const KelRun run = RunKel(withHelp);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.starts_with(intro + "\n\nUsage:\n")) << run.out;
        for (const FlagSpec& flag : command.flags) {
            EXPECT_EQ(run.out.find("--" + std::string(flag.name) + " ") != std::string::npos, !flag.hidden)
                << flag.name;
        }
        for (const Command& child : command.children) {
            std::vector<std::string> childWords = words;
            childWords.emplace_back(child.name);
            check(child, childWords);
        }
    };
    check(root, {});

    const KelRun viaHelp = RunKel({"help", "platform", "install"});
    EXPECT_EQ(viaHelp.status, 0);
    EXPECT_TRUE(
        viaHelp.out.starts_with("Download stack files, generate secrets, run migrations and start services.\n"));
}

TEST(CommandLine, HelpShowsTypesAndDefaults) {
    const KelRun logs = RunKel({"logs", "-h"});
    EXPECT_NE(logs.out.find("  -n, --lines int"), std::string::npos);
    EXPECT_NE(logs.out.find("Number of log lines to display (default 50)"), std::string::npos);
    const KelRun install = RunKel({"platform", "install", "-h"});
    EXPECT_NE(install.out.find("--services commaList"), std::string::npos);
    EXPECT_NE(install.out.find("Image registry (env REGISTRY) (default \"brasvik\")"), std::string::npos);
    EXPECT_NE(install.out.find("Install directory (env INSTALL_DIR) (default \"/opt/tarnwick\")"), std::string::npos);
    const KelRun set = RunKel({"install", "-h"});
    EXPECT_NE(set.out.find("--set stringList"), std::string::npos);
}

}  // namespace
}  // namespace kel::cli
