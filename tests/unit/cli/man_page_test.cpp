/*
 * Tests the man pages built from the command tree. Each command gets one page, named after its
 * path with hyphens for spaces, that lists exactly its own and inherited visible long flags plus
 * help. When groff is installed it must format every page without a warning. Every line starting
 * with a dot must be an allowed request, and every byte must be ASCII.
 */
#include "cli/man_page.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "base/spawn.hpp"
#include "cli/command_tree.hpp"
#include "support/temp_dir.hpp"

namespace kel::cli {
namespace {

// Collects the command and all its descendants depth-first, parent first, so their count can be
// compared with the number of pages.
void EveryCommand(const Command& command, std::vector<const Command*>& into) {
    into.push_back(&command);
    for (const Command& child : command.children) EveryCommand(child, into);
}

// The long option names a page lists under OPTIONS and GLOBAL OPTIONS.
std::set<std::string> ListedFlags(const std::string& page) {
    std::set<std::string> names;
    // Matches a .TP tag that may open with a bold short option and a comma, then captures the bold
    // long name. Roff spells each hyphen as \-, so the loop turns every \- pair back into a plain
    // hyphen.
    const std::regex item(R"(\.TP\n(?:\\fB\\-.\\fR, )?\\fB\\-\\-([a-z0-9\\-]+)\\fR)");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), item); it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[1];
        for (std::size_t at; (at = name.find("\\-")) != std::string::npos;) name.replace(at, 2, "-");
        names.insert(name);
    }
    return names;
}

class ManPageTest : public ::testing::Test {
protected:
    ParsedFlags flags;
    // Members initialise in declaration order, so flags exists before BuildCommandTree receives it
    // and root exists before ManPages reads it.
    Command root = BuildCommandTree(flags);
    std::vector<ManPage> pages = ManPages(root, "1.2.3", "2026-12-17");
};

TEST_F(ManPageTest, OnePagePerCommandListingExactlyItsFlags) {
    std::map<std::string, const ManPage*> byName;
    // emplace returns false for a file name already seen, so two pages sharing a name fail here.
    for (const ManPage& page : pages) EXPECT_TRUE(byName.emplace(page.fileName, &page).second) << page.fileName;
    std::vector<const Command*> commands;
    EveryCommand(root, commands);
    EXPECT_EQ(pages.size(), commands.size());

    for (const Command* command : commands) {
        std::string name = command->path;
        std::replace(name.begin(), name.end(), ' ', '-');
        const auto found = byName.find(name + ".1");
        ASSERT_NE(found, byName.end()) << command->path;
        // help is expected on every page whether or not the command declares it; the set absorbs a
        // duplicate.
        std::set<std::string> expected{"help"};
        for (const FlagSpec& flag : command->flags) {
            if (!flag.hidden) expected.emplace(flag.name);
        }
        for (const FlagSpec* flag : command->inheritedFlags) {
            if (!flag->hidden) expected.emplace(flag->name);
        }
        EXPECT_EQ(ListedFlags(found->second->text), expected) << command->path;
    }
    ASSERT_TRUE(byName.contains("kel-platform-install.1"));
    const std::string& install = byName.at("kel-platform-install.1")->text;
    EXPECT_TRUE(install.starts_with(".TH KEL\\-PLATFORM\\-INSTALL 1 \"2026-12-17\" \"kel 1.2.3\""));
    EXPECT_NE(install.find("Environment: \\fBINSTALL_TYPE\\fR"), std::string::npos);
    EXPECT_NE(install.find("Default: \"/opt/tarnwick\""), std::string::npos) << "inherited --dir with its default";
    EXPECT_EQ(ListedFlags(byName.at("kel-connect.1")->text).count("detach"), 0u) << "hidden flags stay hidden";
}

TEST_F(ManPageTest, GroffFormatsEveryPageWithoutWarnings) {
    auto groff = RunCaptured({"sh", "-c", "command -v groff"});
    // Either RunCaptured failing or command -v exiting nonzero means groff is absent, and the test
    // is skipped, not failed.
    if (!groff || groff->exitCode != 0) GTEST_SKIP() << "groff is not installed";
    test::TempDir dir;
    for (const ManPage& page : pages) {
        test::WriteTextFile(dir / page.fileName, page.text);
        // -ww enables all warnings and -z discards the output, so any diagnostic lands on stderr
        // and fails the page.
        auto checked = RunCaptured({"groff", "-ww", "-z", "-man", dir / page.fileName});
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->exitCode, 0) << page.fileName;
        EXPECT_EQ(checked->err, "") << page.fileName;
    }
}

TEST_F(ManPageTest, TextThatRoffWouldReadAsMarkupIsEscaped) {
    // Every line of a page is a request, or text that cannot start one.
    for (const ManPage& page : pages) {
        std::size_t start = 0;
        while (start < page.text.size()) {
            const std::size_t end = page.text.find('\n', start);
            const std::string line = page.text.substr(start, end - start);
            // A line beginning with a dot is read as a request, so it must be one of these macros,
            // optionally with arguments.
            if (line.starts_with(".")) {
                EXPECT_TRUE(std::regex_match(line, std::regex(R"(\.(TH|SH|TP|B|BR|I|IR|nf|fi|br)( .*)?)"))) << line;
            }
            for (const unsigned char c : line) EXPECT_LT(c, 0x80) << page.fileName << ": " << line;
            // The last line may have no newline: find returns npos, substr then takes the rest,
            // and start jumps to the end.
            start = end == std::string::npos ? page.text.size() : end + 1;
        }
    }
}

}  // namespace
}  // namespace kel::cli
