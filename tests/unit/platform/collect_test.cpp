// The pieces of the diagnostics bundle: packing and the small report texts.
#include "platform/collect.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <random>

#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

using test::ReadTextFile;
using test::WriteTextFile;

// Sizes under 1024 stay whole bytes; larger ones step by 1024 with one decimal, for example 1536 /
// 1024 = 1.5 KB. SinceLabel turns an empty value or any case of "all" into "all" and passes other
// values through.
TEST(CollectText, SizesAndSinceLabels) {
    for (const auto& [bytes, text] :
         std::vector<std::pair<std::int64_t, std::string>>{{0, "0 B"},
                                                           {1023, "1023 B"},
                                                           {1024, "1.0 KB"},
                                                           {1536, "1.5 KB"},
                                                           {1 << 20, "1.0 MB"},
                                                           {std::int64_t{1} << 30, "1.0 GB"},
                                                           {std::int64_t{5} << 30, "5.0 GB"}}) {
        EXPECT_EQ(HumanSize(bytes), text) << bytes;
    }
    EXPECT_EQ(SinceLabel(""), "all");
    EXPECT_EQ(SinceLabel("ALL"), "all");
    EXPECT_EQ(SinceLabel("72h"), "72h");
    EXPECT_EQ(FirstLine("one\ntwo"), "one");
}

// staging holds the tree to pack, a logs directory and a manifest, and out receives the archive,
// kept apart so its contents can be checked exactly.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(staging / "logs");
        WriteTextFile(staging / "logs/gateway.log", "2026-12-16T10:00:00Z started\n");
        WriteTextFile(staging / "manifest.json", "{}");
    }
    test::TempDir staging;
    test::TempDir out;
};

TEST_F(ArchiveTest, PacksTheStagingTreeReadableOnlyByTheOwner) {
    const std::string path = out / "bundle.tar.gz";
    auto size = WriteArchive(staging.path(), path);
    ASSERT_TRUE(size) << size.error().message();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The returned size must equal the file's size on disk, its permissions must be 0600, and the
    // ".tmp" file used while writing must be gone.
    EXPECT_EQ(*size, info.st_size);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    const std::string listing = out / "listing.txt";
    ASSERT_EQ(std::system(("tar -tzvf " + path + " > " + listing).c_str()), 0);
    const std::string text = ReadTextFile(listing);
    EXPECT_NE(text.find(" logs/\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" logs/gateway.log\n"), std::string::npos) << text;
    // Entries are stored in name order, so "logs/" comes before "manifest.json".
    EXPECT_LT(text.find(" logs/\n"), text.find(" manifest.json\n")) << "lexical order";
    // Extracting checks that the file content survives packing unchanged.
    ASSERT_EQ(std::system(("mkdir " + out / "x" + " && tar -xzf " + path + " -C " + out / "x").c_str()), 0);
    EXPECT_EQ(ReadTextFile(out / "x/logs/gateway.log"), "2026-12-16T10:00:00Z started\n");
}

TEST_F(ArchiveTest, AFailedPackLeavesNothingBehind) {
    // A fixed seed gives one megabyte of random bytes that compression cannot shrink below the 64
    // KiB limit, so the write must fail.
    std::mt19937 random(7);
    std::string noise(1 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    WriteTextFile(staging / "logs/noise.log", noise);
    // A file-size limit makes the archive's writes fail part-way.
    std::signal(SIGXFSZ, SIG_IGN);
    // The current limit is saved so it can be put back after the call.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string path = out / "bundle.tar.gz";
    // The limit is restored right after this call, before any ASSERT can return early and leave it
    // in force for later tests.
    auto size = WriteArchive(staging.path(), path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_FALSE(size);
    EXPECT_TRUE(size.error().message().starts_with("write archive: ")) << size.error().message();
    // After the failure, out must be empty: neither the bundle nor the temporary file may remain.
    EXPECT_TRUE(std::filesystem::is_empty(out.path())) << "no bundle and no temporary file";

    // A missing parent directory fails at open, and the message carries the full path.
    auto missingDir = WriteArchive(staging.path(), out / "no/such/dir/bundle.tar.gz");
    ASSERT_FALSE(missingDir);
    EXPECT_EQ(missingDir.error().message(),
              "write archive: open " + out / "no/such/dir/bundle.tar.gz" + ": no such file or directory");
}

}  // namespace
}  // namespace kel::platform
