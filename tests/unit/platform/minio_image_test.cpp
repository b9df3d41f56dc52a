// The MinIO image: loaded from the file server's archive when docker lacks it, against the
// docker stand-in and a loopback file server.
#include "platform/minio_image.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/execer.hpp"
#include "platform/options.hpp"
#include "support/docker_stub.hpp"
#include "support/file_server.hpp"
#include "support/restore_env.hpp"
#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

using Args = std::vector<std::string>;

class MinioImageTest : public ::testing::Test {
protected:
    // Downloads go under TMPDIR, here tmp, so TmpIsEmpty can show the archive was removed.
    void SetUp() override {
        docker.UseInThisProcess();
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
    }
    // The loopback server's deps location, ending in a slash.
    std::string Location() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/deps/"; }
    bool TmpIsEmpty() const { return std::filesystem::is_empty(tmp.path()); }
    // Builds gzip bytes in tmp and deletes the file so tmp is empty before the call under test; -n
    // keeps the name and time out of the header.
    std::string Gzipped(const std::string& content) const {
        const std::string plain = tmp / "image.tar";
        test::WriteTextFile(plain, content);
        EXPECT_EQ(std::system(("gzip -n " + plain).c_str()), 0);
        std::string archive = test::ReadTextFile(plain + ".gz");
        std::filesystem::remove(plain + ".gz");
        return archive;
    }
    test::RestoreEnvOnExit keepPath{"PATH"};
    test::RestoreEnvOnExit keepTmp{"TMPDIR"};
    test::DockerStub docker;
    test::TempDir tmp;
    RealExecer execer;
    test::FileServer server;
};

TEST_F(MinioImageTest, PresentImageNeedsNoDownload) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(EnsureMinioImage(execer, Location()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(MinioImageTest, MissingImageIsDownloadedAndLoaded) {
    server.Serve("/deps/minio.tgz", {.body = Gzipped("image layers\n")});
    // Only the first inspect fails; the one after load falls back to the default and succeeds.
    docker.Rule("image inspect *", 1, "Error: No such image", true);
    docker.Rule("load", 0, "Loaded image: minio/minio:RELEASE.2025-09-07T16-13-09Z\n");
    testing::internal::CaptureStdout();
    auto ensured = EnsureMinioImage(execer, Location());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ensured) << ensured.error().message();
    // The URL is the location without its trailing slash plus /minio.tgz, so no double slash
    // appears.
    EXPECT_EQ(out, "==> MinIO image missing — downloading " + Location().substr(0, Location().size() - 1) +
                       "/minio.tgz\n==> Loading MinIO image into docker\n  Loaded image: "
                       "minio/minio:RELEASE.2025-09-07T16-13-09Z\n");
    EXPECT_EQ(docker.Loaded(), "image layers\n") << "the archive is unpacked into docker load";
    // Inspect, load, then a second inspect to confirm the image is now there.
    EXPECT_EQ(docker.CallArgs(),
              (std::vector<Args>{{"image", "inspect", MinioImage()}, {"load"}, {"image", "inspect", MinioImage()}}));
    EXPECT_TRUE(TmpIsEmpty()) << "the temporary archive is removed";
}

TEST_F(MinioImageTest, FailuresNameTheirCauseAndLeaveNoArchive) {
    const std::string url = Location().substr(0, Location().size() - 1) + "/minio.tgz";
    // Without a trailing true this rule answers every inspect, the one after load included.
    docker.Rule("image inspect *", 1, "Error: No such image");
    testing::internal::CaptureStdout();
    // No route is served yet, so the file server answers 404 and the error names the URL.
    auto missing = EnsureMinioImage(execer, Location());
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "download " + url + ": HTTP 404");
    EXPECT_TRUE(TmpIsEmpty());

    // Now download and load succeed, but the confirming inspect still fails.
    server.Serve("/deps/minio.tgz", {.body = Gzipped("other image\n")});
    testing::internal::CaptureStdout();
    auto wrongTag = EnsureMinioImage(execer, Location());
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(wrongTag);
    EXPECT_EQ(wrongTag.error().message(), "after load, image " + MinioImage() + " still missing — check archive tags");
    EXPECT_TRUE(TmpIsEmpty());

    // A one-shot load failure, whose exit status and output reach the error.
    docker.Rule("load", 1, "Error: archive/tar: invalid tar header\n", true);
    testing::internal::CaptureStdout();
    auto rejected = EnsureMinioImage(execer, Location());
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().message(), "docker load: exit status 1\nError: archive/tar: invalid tar header\n");
    EXPECT_TRUE(TmpIsEmpty());

    // Nothing listens on port 1, and a location without a trailing slash is still joined with one
    // slash.
    auto refused = EnsureMinioImage(execer, "http://127.0.0.1:1/deps");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("download http://127.0.0.1:1/deps/minio.tgz: "))
        << refused.error().message();
}

TEST_F(MinioImageTest, ATemporaryPathCannotRunCommands) {
    // A TMPDIR whose name a shell would expand: the path must reach gunzip as it is.
    const std::string hostile = tmp / "$(touch pwned)`touch pwned2`";
    // The directory must exist for the archive to be written inside it.
    std::filesystem::create_directories(hostile);
    ::setenv("TMPDIR", hostile.c_str(), 1);
    server.Serve("/deps/minio.tgz", {.body = Gzipped("layers\n")});
    docker.Rule("image inspect *", 1, "", true);
    testing::internal::CaptureStdout();
    auto ensured = EnsureMinioImage(execer, Location());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ensured) << ensured.error().message();
    EXPECT_EQ(docker.Loaded(), "layers\n");
    // Had the path passed through a shell, these files would have appeared in the working
    // directory.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned2"));
}

TEST(DepsLocation, FromEnvOrDefault) {
    test::TempDir dir;
    // With no .env the default location is used.
    EXPECT_EQ(DepsURLFromEnv(dir.path()), DefaultDepsURL());
    test::WriteTextFile(dir / ".env", "DEPS_URL=https://mirror.example/deps/\n");
    // DEPS_URL from .env comes back as written, trailing slash included.
    EXPECT_EQ(DepsURLFromEnv(dir.path()), "https://mirror.example/deps/");
}

}  // namespace
}  // namespace kel::platform
