// Where an export may write: names that leave the directory, links and special files are
// refused and leave everything as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "agent/artifact_export.hpp"
#include "base/base64.hpp"
#include "support/temp_dir.hpp"

namespace kel::agent {
namespace {

namespace fs = std::filesystem;

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

class ArtifactExportTest : public ::testing::Test {
protected:
    ArtifactExportTest() {
        fs::create_directories(dir + "/sub");
        test::WriteTextFile(outside, "outside\n");
    }

    bool ExportAs(const std::string& filename, const std::string& body = "new body\n") {
        Frame frame{
            {"type", "artifact_export"}, {"filename", filename}, {"path", dir}, {"content", Base64Encode(body)}};
        return ExportArtifact(frame);
    }

    // Every name under the temporary directory, so a stray temporary file shows.
    std::vector<std::string> NamesUnder(const std::string& path) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(path)) names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir temp;
    const std::string dir = temp / "exports";
    const std::string outside = temp / "outside.txt";
};

TEST_F(ArtifactExportTest, NamesInsideTheDirectoryAreWritten) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.txt", "report.txt"},
        {"sub/nested.txt", "sub/nested.txt"},
        {"./sub//./x.txt", "sub/x.txt"},
        {"other/../inside.txt", "inside.txt"},  // cleaned before anything is looked up
    };
    for (const auto& [name, where] : cases) {
        EXPECT_TRUE(ExportAs(name, name)) << name;
        EXPECT_EQ(test::ReadTextFile(dir + "/" + where), name);
        struct stat info {};
        ASSERT_EQ(::stat((dir + "/" + where).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644 & ~CurrentUmask());
    }
    test::WriteTextFile(dir + "/report.txt", "old\n");
    EXPECT_TRUE(ExportAs("report.txt"));
    EXPECT_EQ(test::ReadTextFile(dir + "/report.txt"), "new body\n");
}

TEST_F(ArtifactExportTest, UnsafeNamesAndTargetsAreRefusedAndNothingChanges) {
    fs::create_symlink(outside, dir + "/link.txt");
    fs::create_directory_symlink(temp.path(), dir + "/linkdir");
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    fs::create_directory(dir + "/adir");
    const auto before = NamesUnder(temp.path());
    for (const std::string& name : std::vector<std::string>{
             "", ".", "sub/..", "../outside.txt", "../../x", "sub/../../x", "/tmp/abs.txt", std::string("a\0b", 3),
             "link.txt", "linkdir/outside.txt", "linkdir/new.txt", "fifo", "adir", "missing/x.txt"}) {
        EXPECT_FALSE(ExportAs(name)) << name;
    }
    EXPECT_EQ(NamesUnder(temp.path()), before);
    EXPECT_EQ(test::ReadTextFile(outside), "outside\n");
    EXPECT_TRUE(fs::is_symlink(dir + "/link.txt"));
}

TEST_F(ArtifactExportTest, AReplacedFileKeepsItsModeAndOwner) {
    const std::string kept = dir + "/kept.sh";
    test::WriteTextFile(kept, "old\n");
    ASSERT_EQ(::chmod(kept.c_str(), 0751), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(kept.c_str(), 65534, 65534), 0);
    }
    EXPECT_TRUE(ExportAs("kept.sh"));
    EXPECT_EQ(test::ReadTextFile(kept), "new body\n");
    struct stat info {};
    ASSERT_EQ(::stat(kept.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0751u);
    if (root) {
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
    }
}

// The longest name a directory can hold: its temporary file must fit too.
TEST_F(ArtifactExportTest, ANameOfTheFullLengthIsWritten) {
    const std::string longest(254, 'n');
    EXPECT_TRUE(ExportAs(longest));
    EXPECT_EQ(test::ReadTextFile(dir + "/" + longest), "new body\n");
    EXPECT_TRUE(ExportAs(longest, "again\n")) << "replacing it as well";
    EXPECT_EQ(test::ReadTextFile(dir + "/" + longest), "again\n");
    EXPECT_EQ(NamesUnder(dir), (std::vector<std::string>{dir + "/" + longest, dir + "/sub"}))
        << "no temporary file left";
}

TEST_F(ArtifactExportTest, AFailedDecodeLeavesTheOldFile) {
    test::WriteTextFile(dir + "/keep.txt", "old\n");
    Frame frame{{"filename", "keep.txt"}, {"path", dir}, {"content", "not base64!"}};
    EXPECT_FALSE(ExportArtifact(frame));
    EXPECT_EQ(test::ReadTextFile(dir + "/keep.txt"), "old\n");
}

}  // namespace
}  // namespace kel::agent
