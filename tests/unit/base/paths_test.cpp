/*
 * Checks lexical path handling: CleanPath turns empty into '.', drops doubled and trailing slashes
 * and collapses '.' and 'x/..', keeping a leading '..' but not one above the root. JoinPath skips
 * empty parts, and DirName of a bare name is '.'.
 */
#include <gtest/gtest.h>

#include "base/paths.hpp"

namespace kel {
namespace {

TEST(Paths, CleanAndJoin) {
    const std::vector<std::pair<std::string, std::string>> clean = {
        {"", "."}, {"a//b/", "a/b"}, {"/a/./b/../c", "/a/c"}, {"../x", "../x"}, {"/..", "/"}, {"a/..", "."},
    };
    for (const auto& [in, want] : clean) EXPECT_EQ(CleanPath(in), want) << in;
    EXPECT_EQ(JoinPath({"", ".kel"}), ".kel");
    EXPECT_EQ(JoinPath({"/home/u/", ".kel"}), "/home/u/.kel");
    EXPECT_EQ(JoinPath({"/", ".kel"}), "/.kel");
    EXPECT_EQ(DirName("/a/b/registry.json"), "/a/b");
    EXPECT_EQ(DirName("registry.json"), ".");
    EXPECT_EQ(BaseName("/a/b/registry.json"), "registry.json");
}

}  // namespace
}  // namespace kel
