// The mounted folders' modes are fixed inside the install and nowhere else.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/stack_files.hpp"
#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

namespace fs = std::filesystem;

// lstat reads a symbolic link's own mode, not its target's. The 07777 mask keeps the permission
// bits together with setuid, setgid and sticky.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// ChmodMounted gives directories 0755 and files 0644 inside the mounted folders. It leaves alone
// anything reached through a symbolic link and any file with more than one hard link, and warns
// about these on stderr.
TEST(ChmodMounted, FixesModesInsideAndNeverFollowsALink) {
    test::TempDir temp;
    const std::string install = temp / "install";
    const std::string outside = temp / "outside";
    fs::create_directories(outside + "/deep");
    fs::create_directories(install + "/centrifugo/nested");
    test::WriteTextFile(outside + "/secret.txt", "x");
    test::WriteTextFile(install + "/centrifugo/config.json", "{}");
    test::WriteTextFile(install + "/centrifugo/nested/more.json", "{}");
    // The outside tree is 0700/0600, so any change to it would show that a link was followed.
    for (const std::string& path : {outside, outside + "/deep"}) ::chmod(path.c_str(), 0700);
    ::chmod((outside + "/secret.txt").c_str(), 0600);
    ::chmod((install + "/centrifugo/config.json").c_str(), 0600);
    ::chmod((install + "/centrifugo/nested").c_str(), 0700);
    // The postgres mounted folder is itself a link to outside, which must keep 0700.
    fs::create_directory_symlink(outside, install + "/postgres");                   // a mounted folder that is a link
    // Links inside centrifugo, to a file and to a directory, must not carry the chmod out to their
    // targets.
    fs::create_symlink(outside + "/secret.txt", install + "/centrifugo/link.txt");  // links inside one
    fs::create_directory_symlink(outside + "/deep", install + "/centrifugo/linkdir");
    // Hard links into a mounted folder: the file they share keeps its mode.
    test::WriteTextFile(outside + "/key.pem", "k");
    ::chmod((outside + "/key.pem").c_str(), 0600);
    fs::create_directories(install + "/searxng/deeper");
    // key.pem now has three names, and one of them is outside. Changing its mode would change
    // outside's file too, so it keeps 0600.
    fs::create_hard_link(outside + "/key.pem", install + "/searxng/key.pem");
    fs::create_hard_link(outside + "/key.pem", install + "/searxng/deeper/key2.pem");

    testing::internal::CaptureStderr();
    const auto fixed = ChmodMounted(install);
    const std::string warnings = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fixed) << fixed.error().message();

    EXPECT_EQ(ModeOf(install + "/centrifugo"), 0755u);
    EXPECT_EQ(ModeOf(install + "/centrifugo/nested"), 0755u);
    EXPECT_EQ(ModeOf(install + "/centrifugo/config.json"), 0644u);
    EXPECT_EQ(ModeOf(install + "/centrifugo/nested/more.json"), 0644u);
    EXPECT_EQ(ModeOf(outside), 0700u);
    EXPECT_EQ(ModeOf(outside + "/deep"), 0700u);
    EXPECT_EQ(ModeOf(outside + "/secret.txt"), 0600u);
    EXPECT_EQ(ModeOf(outside + "/key.pem"), 0600u);
    // One warning per mounted folder, in this order. searxng is named once although it holds two
    // hard-linked files, and the links inside centrifugo produce no warning.
    EXPECT_EQ(warnings, "Warning: " + install +
                            "/postgres is a symbolic link; the permissions of what it points to are "
                            "left as they are\n"
                            "Warning: " +
                            install +
                            "/searxng holds files with more than one hard link; their permissions are left as they "
                            "are\n");
}

}  // namespace
}  // namespace kel::platform
