// Completion scripts are generated from the tree; the bash one is exercised for real.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "base/paths.hpp"
#include "base/spawn.hpp"
#include "support/run_kel.hpp"
#include "support/temp_dir.hpp"

namespace kel::cli {
namespace {

using test::RunKel;

bool HaveShell(const std::string& shell) {
    auto found = RunCaptured({"sh", "-c", "command -v " + shell});
    return found && found->exitCode == 0;
}

// Runs the bash completion function for the words typed so far (the last one is being completed).
std::string BashComplete(const std::string& script, const std::string& words) {
    test::TempDir dir;
    test::WriteTextFile(dir / "kel.bash", script);
    auto run =
        RunCaptured({"bash", "-c",
                     "source '" + (dir / "kel.bash") + "'; COMP_WORDS=(" + words +
                         "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kel_completions; echo \"${COMPREPLY[*]}\""});
    EXPECT_TRUE(run && run->exitCode == 0) << (run ? run->err : run.error().message());
    return run ? run->out : "";
}

TEST(Completion, BashOffersSubcommandsAndFlagsOfTheCurrentCommand) {
    const auto generated = RunKel({"completion", "bash"});
    ASSERT_EQ(generated.status, 0) << generated.err;
    EXPECT_EQ(BashComplete(generated.out, "kel pla"), "platform\n");
    EXPECT_EQ(BashComplete(generated.out, "kel platform con"), "config\n");
    EXPECT_EQ(BashComplete(generated.out, "kel platform config s"), "set show\n");
    EXPECT_EQ(BashComplete(generated.out, "kel logs shell-1 --f"), "--follow\n");
    EXPECT_EQ(BashComplete(generated.out, "kel platform upgrade --r"), "--rollback\n");
    EXPECT_EQ(BashComplete(generated.out, "kel platform ps --d"), "--dir\n");
    EXPECT_EQ(BashComplete(generated.out, "kel connect --d"), "\n") << "the hidden --detach is not offered";
}

// `cmake --install` puts the binary, the manual pages and the completion scripts where
// man and the shells look, and the installed bash script completes sub-commands.
TEST(Completion, InstalledWhereShellsAndManLook) {
    test::TempDir prefix;
    auto installed = RunCaptured({"cmake", "--install", DirName(KEL_BINARY), "--prefix", prefix.path()});
    ASSERT_TRUE(installed && installed->exitCode == 0) << (installed ? installed->out + installed->err : "");
    for (const char* file : {"bin/kel", "share/man/man1/kel.1", "share/man/man1/kel-platform-install.1",
                             "share/man/man1/kel-connects-add.1", "share/bash-completion/completions/kel",
                             "share/zsh/vendor-completions/_kel", "share/fish/vendor_completions.d/kel.fish"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(prefix / file)) << file;
    }
    const std::string script = test::ReadTextFile(prefix / "share/bash-completion/completions/kel");
    EXPECT_EQ(BashComplete(script, "kel platform u"), "up update upgrade\n");

    auto page = RunCaptured(
        {"sh", "-c", "MANWIDTH=80 MANPAGER=cat man -l \"$1\"", "sh", prefix / "share/man/man1/kel-platform-install.1"});
    ASSERT_TRUE(page);
    if (page->exitCode == 127) GTEST_SKIP() << "man is not installed";
    EXPECT_EQ(page->exitCode, 0) << page->err;
    EXPECT_TRUE(std::regex_search(page->out, std::regex("NAME\n +kel-platform-install +- Install the platform stack")))
        << page->out;
}

// The syntax check of each shell's script; skipped where that shell is not installed.
class CompletionScriptSyntax : public ::testing::TestWithParam<std::string> {};

TEST_P(CompletionScriptSyntax, PassesTheShellsOwnCheck) {
    const std::string shell = GetParam();
    const auto generated = RunKel({"completion", shell});
    ASSERT_EQ(generated.status, 0) << generated.err;
    EXPECT_NE(generated.out.find("platform"), std::string::npos);
    if (!HaveShell(shell)) GTEST_SKIP() << shell << " is not installed; syntax not checked";
    test::TempDir dir;
    test::WriteTextFile(dir / "script", generated.out);
    auto checked = RunCaptured({shell, "-n", dir / "script"});
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->exitCode, 0) << checked->err;
}

INSTANTIATE_TEST_SUITE_P(Shells, CompletionScriptSyntax, ::testing::Values("zsh", "fish"));

}  // namespace
}  // namespace kel::cli
