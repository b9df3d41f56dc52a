/*
 * Tests StorageClient::DownloadToTemp, which fetches a runner binary from <base>/<os>/<plugin>
 * into a temporary file, and ValidateOS. DownloadTest runs a local FileServer reached through its
 * proxy URL and a TempDir for destinations; the tests check the version header, file contents and
 * mode, redirect following, exact error wording, and that failures leave no files behind.
 * BrokenOffTransfer is handed to StorageClient as its http::Client so that a transfer can fail
 * after part of the body has arrived.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>

#include "runner/fs_errors.hpp"
#include "runner/storage_client.hpp"
#include "support/file_server.hpp"
#include "support/temp_dir.hpp"

namespace kel::runner {
namespace {

using test::FileRoute;
using test::FileServer;
using test::TempDir;

class DownloadTest : public ::testing::Test {
protected:
    // The base ends in /runners, so requests go to /runners/<os>/<plugin>.
    StorageClient Client() const { return StorageClient(server.ProxyURL() + "/runners"); }
    // Counts directory entries; used to show that a failed download created no file.
    std::size_t FilesIn(const std::string& dir) const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
    }

    FileServer server;
    TempDir tmp;
};

// A server that answers and then breaks off in the middle of the body: what no real
// loopback server does on cue, so a scripted client stands in for the network.
class BrokenOffTransfer final : public http::Client {
public:
    // Drives the handlers as a real transfer would: a 200 response announcing 8 bytes, then only
    // the 4 bytes "half", then a failure, so the client's file has already begun when the error
    // arrives.
    Result<http::Response> Get(const std::string&, std::chrono::seconds, const http::ResponseHandler& onResponse,
                               const http::BodyHandler& onBody) const override {
        http::Response response;
        response.status = 200;
        response.contentLength = 8;
        if (auto taken = onResponse(response); !taken) return Fail(taken.error());
        if (auto written = onBody("half"); !written) return Fail(written.error());
        return Fail("transfer closed with 4 bytes remaining to read");
    }
};

TEST_F(DownloadTest, StreamsTheBodyIntoAnExecutableTemporaryFile) {
    // A 200000-byte body; the X-Version header becomes the version, the file is named shell-…
    // inside a directory that did not exist beforehand, and it is made executable with mode 0755.
    const std::string body(200000, 'r');
    server.Serve("/runners/linux/shell", FileRoute{200, body, "", {{"X-Version", "1.4.2"}}, true});
    auto downloaded = Client().DownloadToTemp("linux", "shell", tmp / "dl");
    ASSERT_TRUE(downloaded) << downloaded.error().message();
    EXPECT_EQ(downloaded->version, "1.4.2");
    EXPECT_TRUE(downloaded->path.starts_with(tmp / "dl/shell-")) << downloaded->path;
    EXPECT_EQ(test::ReadTextFile(downloaded->path), body);
    struct stat info {};
    ASSERT_EQ(::stat(downloaded->path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"/runners/linux/shell"});
}

TEST_F(DownloadTest, NoVersionNoLengthAndRedirectsAreFine) {
    // The redirect is followed to the real file, and a missing X-Version header gives an empty
    // version.
    server.Redirect("/runners/linux/sql", "/files/sql-binary");
    server.Serve("/files/sql-binary", FileRoute{200, "binary", "", {}, false});
    auto downloaded = Client().DownloadToTemp("linux", "sql", tmp.path());
    ASSERT_TRUE(downloaded) << downloaded.error().message();
    EXPECT_EQ(downloaded->version, "");
    EXPECT_EQ(test::ReadTextFile(downloaded->path), "binary");
}

TEST_F(DownloadTest, RefusedDownloadsLeaveNothingBehind) {
    server.Serve("/runners/linux/broken", FileRoute{500, "oops", "", {}, true});
    // 404 comes from an unserved route, 500 from a served one; both messages name the full URL and
    // status and classify as download errors.
    for (const auto& [plugin, status] : std::vector<std::pair<std::string, int>>{{"missing", 404}, {"broken", 500}}) {
        auto failed = Client().DownloadToTemp("linux", plugin, tmp / "dl");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message(), "failed to download runner from " + server.ProxyURL() + "/runners/linux/" +
                                                plugin + ": HTTP " + std::to_string(status));
        EXPECT_TRUE(IsDownloadError(failed.error()));
    }
    // A refused download does not even create the destination directory.
    EXPECT_FALSE(std::filesystem::exists(tmp / "dl"));
}

TEST_F(DownloadTest, UnreachableServerIsADownloadError) {
    // A connection failure gives the same message prefix followed by the transport's own message.
    auto failed = StorageClient("http://127.0.0.1:1/runners").DownloadToTemp("linux", "shell", tmp.path());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(
        failed.error().message().starts_with("failed to download runner from http://127.0.0.1:1/runners/linux/shell: "))
        << failed.error().message();
    EXPECT_TRUE(IsDownloadError(failed.error()));
    EXPECT_EQ(FilesIn(tmp.path()), 0u);
}

TEST_F(DownloadTest, ATransferBrokenOffMidBodyLeavesNoTemporaryFile) {
    const BrokenOffTransfer network;
    auto failed = StorageClient("http://files.kel.test/runners", network).DownloadToTemp("linux", "shell", tmp.path());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "failed to write runner binary to temp file: transfer closed with 4 bytes remaining to read");
    // Once writing has begun the error is reported as a write failure, not a download error, yet
    // the partial file is still removed.
    EXPECT_FALSE(IsDownloadError(failed.error())) << "the file had begun: the caller classifies it as a write failure";
    EXPECT_EQ(FilesIn(tmp.path()), 0u);
}

TEST_F(DownloadTest, TemporaryDirectoryFallsBackToTmpdirThenSlashTmp) {
    server.Serve("/runners/linux/shell", FileRoute{200, "x", "", {}, true});
    // An empty directory argument uses TMPDIR, or /tmp when it is unset; the caller's TMPDIR is
    // restored, and the /tmp file is removed because it lies outside the TempDir.
    const char* saved = std::getenv("TMPDIR");
    const std::string restore = saved != nullptr ? saved : "";
    ::setenv("TMPDIR", (tmp / "fromenv").c_str(), 1);
    auto fromEnv = Client().DownloadToTemp("linux", "shell", "");
    ::unsetenv("TMPDIR");
    auto fromDefault = Client().DownloadToTemp("linux", "shell", "");
    if (saved != nullptr) ::setenv("TMPDIR", restore.c_str(), 1);
    ASSERT_TRUE(fromEnv && fromDefault);
    EXPECT_TRUE(fromEnv->path.starts_with(tmp / "fromenv/shell-"));
    EXPECT_TRUE(fromDefault->path.starts_with("/tmp/shell-"));
    std::filesystem::remove(fromDefault->path);
}

TEST(ValidateOS, KnownSystemsOnly) {
    for (const char* os : {"linux", "darwin", "windows"}) EXPECT_TRUE(ValidateOS(os));
    // The error lists the allowed systems in this order.
    EXPECT_EQ(ValidateOS("plan9").error().message(),
              "unsupported operating system \"plan9\": must be one of linux, darwin, windows");
}

}  // namespace
}  // namespace kel::runner
