// Completion scripts are generated from the tree; the bash one is exercised for real.
#include <gtest/gtest.h>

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
