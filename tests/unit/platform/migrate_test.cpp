// Migrations and the MinIO image against the docker stand-in and a loopback file server.
#include "platform/migrate.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/minio_image.hpp"
#include "support/docker_stub.hpp"
#include "support/file_server.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

using Args = std::vector<std::string>;

const std::string kHealthPostgres = "compose ps postgres --format {{.Health}}";
const std::string kHealthMinio = "compose ps minio --format {{.Health}}";

Args migrateRun(const std::string& service) {
    return {"compose", "--profile", "migrate", "run", "--rm", "-T", service};
}

class MigrateTest : public ::testing::Test {
protected:
    void SetUp() override {
        docker.UseInThisProcess();
        if (const char* saved = std::getenv("TMPDIR")) savedTmp_ = saved;
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        docker.Rule(kHealthPostgres, 0, "healthy\n");
        docker.Rule(kHealthMinio, 0, "healthy\n");
    }
    void TearDown() override {
        if (savedTmp_) {
            ::setenv("TMPDIR", savedTmp_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    Options options() const {
        Options o;
        o.Dir = dir.path();
        return o;
    }
    // The calls after the image check, the start of postgres and minio and the health polls.
    std::vector<Args> callsFrom(const Args& first) const {
        const auto all = docker.CallArgs();
        auto at = std::find(all.begin(), all.end(), first);
        return {at, all.end()};
    }

    test::DockerStub docker;
    test::TempDir dir;
    test::TempDir tmp;
    test::ManualClock clock;  // polls without waiting, so a 180-poll time-out costs no time
    realExecer execer{clock};

private:
    std::optional<std::string> savedTmp_;
};

TEST_F(MigrateTest, RunsEveryStepInOrderAndReportsEachService) {
    docker.Rule("compose --profile migrate run --rm -T minio-init", 0,
                "Added `local` successfully.\nBucket created successfully `local/storage`.\n\n");
    docker.Rule("* auth-migrate", 0, "Applied migration 1\nApplied migration 2\nApplied migration 3\n");
    docker.Rule("* knowledge-base-migrate", 0, "Applied migration 7\n");

    testing::internal::CaptureStdout();
    ASSERT_TRUE(Migrate(execer, options()));
    const std::string out = testing::internal::GetCapturedStdout();

    std::vector<Args> expected = {
        {"image", "inspect", MinioImage()},
        {"compose", "up", "-d", "--remove-orphans", "postgres", "minio"},
        {"compose", "ps", "postgres", "--format", "{{.Health}}"},
        {"compose", "ps", "minio", "--format", "{{.Health}}"},
    };
    for (const auto& name : StackDatabases()) {
        expected.push_back({"compose", "exec", "-T", "postgres", "sh", "-c",
                            "psql -U \"$POSTGRES_USER\" -d postgres -tc \"SELECT 1 FROM pg_database WHERE datname='" +
                                name +
                                "'\" | grep -q 1 || psql -U \"$POSTGRES_USER\" -d postgres -c \"CREATE DATABASE " +
                                name + " ENCODING 'UTF8';\""});
    }
    expected.push_back(migrateRun("minio-init"));
    for (const auto& service : MigratedServices()) expected.push_back(migrateRun(service + "-migrate"));
    EXPECT_EQ(docker.CallArgs(), expected);
    for (const auto& call : docker.Calls()) {
        EXPECT_EQ(call.cwd, call.args[0] == "image" ? std::filesystem::current_path().string() : dir.path());
    }
    EXPECT_EQ(StackDatabases().size(), 20u);
    EXPECT_EQ(MigratedServices().size(), 19u);

    EXPECT_TRUE(
        out.starts_with("==> Starting postgres and minio\n"
                        "==> Waiting for postgres (up to 180s)\n"
                        "  postgres: healthy\n"
                        "==> Waiting for minio (up to 120s)\n"
                        "  minio: healthy\n"
                        "==> Ensuring databases exist\n"
                        "==> Creating MinIO bucket\n"
                        "  Bucket created successfully `local/storage`.\n"
                        "  auth               OK (3)\n"
                        "  spaces             OK (0)\n"))
        << out;
    EXPECT_NE(out.find("  knowledge-base     OK (1)\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("  notebooks          OK (0)\n==> All migrations applied\n")) << out;
}

TEST_F(MigrateTest, FailedMigrationsAreAllReportedAtTheEnd) {
    docker.Rule("* spaces-migrate", 1, "connection refused\nretrying failed\n\n");
    docker.Rule("* notebooks-migrate", 2, "no such table\n");
    testing::internal::CaptureStdout();
    auto migrated = Migrate(execer, options());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().message(), "migrations failed: spaces notebooks");
    EXPECT_NE(
        out.find(
            "  spaces             FAIL (exit error)\n      connection refused\n      retrying failed\n  documents"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("  notebooks          FAIL (exit error)\n      no such table\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("All migrations applied"), std::string::npos);
    EXPECT_EQ(callsFrom(migrateRun("auth-migrate")).size(), 19u) << "every migration still runs";
}

TEST_F(MigrateTest, EarlyFailuresStopWithTheirMessages) {
    struct Case {
        std::string pattern;
        int code;
        std::string output;
        std::string message;
    };
    for (const Case& c : {
             Case{"compose up *", 1, "pull access denied",
                  "docker compose up [postgres minio]: exit status 1\npull access denied"},
             Case{"compose exec *datname='storage_db'*", 3, "FATAL: role missing\n",
                  "create/check database storage_db: exit status 3\nFATAL: role missing\n"},
             Case{"* minio-init", 1, "mc: unable to connect\n", "minio-init: exit status 1\nmc: unable to connect\n"},
         }) {
        test::DockerStub fresh;
        fresh.UseInThisProcess();
        fresh.Rule(kHealthPostgres, 0, "healthy");
        fresh.Rule(kHealthMinio, 0, "healthy");
        fresh.Rule(c.pattern, c.code, c.output);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto migrated = Migrate(execer, options());
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        ASSERT_FALSE(migrated) << c.pattern;
        EXPECT_EQ(migrated.error().message(), c.message);
        for (const auto& call : fresh.CallArgs())
            EXPECT_NE(call.back(), "auth-migrate") << "no migration after " << c.pattern;
    }
}

TEST_F(MigrateTest, HealthTimeOutShowsStateAndLogs) {
    test::DockerStub fresh;
    fresh.UseInThisProcess();
    fresh.Rule(kHealthPostgres, 0, "starting\n");
    fresh.Rule("compose ps postgres", 0, "NAME  STATUS\npg    Up (health: starting)");
    fresh.Rule("compose logs --tail 80 postgres", 0, "database system is starting up");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto migrated = Migrate(execer, options());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().message(), "postgres is not healthy");
    EXPECT_EQ(clock.Elapsed(), std::chrono::seconds(180)) << "a one-second pause follows every poll, the last one too";
    EXPECT_EQ(err,
              "Error: postgres did not become healthy in 180s (now: starting)\n"
              "--- docker compose ps ---\nNAME  STATUS\npg    Up (health: starting)\n"
              "--- recent logs ---\ndatabase system is starting up\n");
    EXPECT_EQ(out, "==> Starting postgres and minio\n==> Waiting for postgres (up to 180s)\n");

    // A service that answers nothing at all shows "unknown"; one healthy on the third poll passes.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(waitHealthy(execer, dir.path(), "minio", 2));
    EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with(
        "Error: minio did not become healthy in 2s (now: unknown)\n"));
    test::DockerStub slow;
    slow.UseInThisProcess();
    slow.Rule(kHealthMinio, 0, "starting", true);
    slow.Rule(kHealthMinio, 0, "", true);
    slow.Rule(kHealthMinio, 0, " healthy \n");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(waitHealthy(execer, dir.path(), "minio", 3));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "==> Waiting for minio (up to 3s)\n  minio: healthy\n");
    EXPECT_EQ(slow.CallArgs().size(), 3u);
}

TEST_F(MigrateTest, UnsafeDatabaseNamesNeverReachTheShell) {
    for (const char* name :
         {"", "auth-db", "Auth_db", "auth db", "x'; DROP DATABASE auth_db; --", "tasks$db", "ä_db"}) {
        auto ensured = ensureDatabase(execer, dir.path(), name);
        ASSERT_FALSE(ensured) << name;
        EXPECT_TRUE(ensured.error().message().starts_with("invalid database name \"")) << ensured.error().message();
    }
    EXPECT_TRUE(docker.Calls().empty());
    EXPECT_TRUE(safeIdent("notebooks_2"));
}

TEST(MigrateText, LastLineAndUnknown) {
    EXPECT_EQ(lastNonEmptyLine("first\n  second  \n\n \n"), "second");
    EXPECT_EQ(lastNonEmptyLine("\n \n"), "");
    EXPECT_EQ(orUnknown(""), "unknown");
    EXPECT_EQ(orUnknown("starting"), "starting");
}

class MinioImageTest : public MigrateTest {
protected:
    std::string location() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/deps/"; }
    bool tmpIsEmpty() const { return std::filesystem::is_empty(tmp.path()); }
    std::string gzipped(const std::string& content) const {
        const std::string plain = tmp / "image.tar";
        test::WriteTextFile(plain, content);
        EXPECT_EQ(std::system(("gzip -n " + plain).c_str()), 0);
        std::string archive = test::ReadTextFile(plain + ".gz");
        std::filesystem::remove(plain + ".gz");
        return archive;
    }
    test::FileServer server;
};

TEST_F(MinioImageTest, PresentImageNeedsNoDownload) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(EnsureMinioImage(execer, location()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(MinioImageTest, MissingImageIsDownloadedAndLoaded) {
    server.Serve("/deps/minio.tgz", {.body = gzipped("image layers\n")});
    docker.Rule("image inspect *", 1, "Error: No such image", true);
    docker.Rule("load", 0, "Loaded image: minio/minio:RELEASE.2025-09-07T16-13-09Z\n");
    testing::internal::CaptureStdout();
    auto ensured = EnsureMinioImage(execer, location());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ensured) << ensured.error().message();
    EXPECT_EQ(out, "==> MinIO image missing — downloading " + location().substr(0, location().size() - 1) +
                       "/minio.tgz\n==> Loading MinIO image into docker\n  Loaded image: "
                       "minio/minio:RELEASE.2025-09-07T16-13-09Z\n");
    EXPECT_EQ(docker.Loaded(), "image layers\n") << "the archive is unpacked into docker load";
    EXPECT_EQ(docker.CallArgs(),
              (std::vector<Args>{{"image", "inspect", MinioImage()}, {"load"}, {"image", "inspect", MinioImage()}}));
    EXPECT_TRUE(tmpIsEmpty()) << "the temporary archive is removed";
}

TEST_F(MinioImageTest, FailuresNameTheirCauseAndLeaveNoArchive) {
    const std::string url = location().substr(0, location().size() - 1) + "/minio.tgz";
    docker.Rule("image inspect *", 1, "Error: No such image");
    testing::internal::CaptureStdout();
    auto missing = EnsureMinioImage(execer, location());
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "download " + url + ": HTTP 404");
    EXPECT_TRUE(tmpIsEmpty());

    server.Serve("/deps/minio.tgz", {.body = gzipped("other image\n")});
    testing::internal::CaptureStdout();
    auto wrongTag = EnsureMinioImage(execer, location());
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(wrongTag);
    EXPECT_EQ(wrongTag.error().message(), "after load, image " + MinioImage() + " still missing — check archive tags");
    EXPECT_TRUE(tmpIsEmpty());

    docker.Rule("load", 1, "Error: archive/tar: invalid tar header\n", true);
    testing::internal::CaptureStdout();
    auto rejected = EnsureMinioImage(execer, location());
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().message(), "docker load: exit status 1\nError: archive/tar: invalid tar header\n");
    EXPECT_TRUE(tmpIsEmpty());

    auto refused = EnsureMinioImage(execer, "http://127.0.0.1:1/deps");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("download http://127.0.0.1:1/deps/minio.tgz: "))
        << refused.error().message();
}

TEST_F(MinioImageTest, ATemporaryPathCannotRunCommands) {
    // A TMPDIR whose name a shell would expand: the path must reach gunzip as it is.
    const std::string hostile = tmp / "$(touch pwned)`touch pwned2`";
    std::filesystem::create_directories(hostile);
    ::setenv("TMPDIR", hostile.c_str(), 1);
    server.Serve("/deps/minio.tgz", {.body = gzipped("layers\n")});
    docker.Rule("image inspect *", 1, "", true);
    testing::internal::CaptureStdout();
    auto ensured = EnsureMinioImage(execer, location());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ensured) << ensured.error().message();
    EXPECT_EQ(docker.Loaded(), "layers\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned2"));
}

TEST(DepsLocation, FromEnvOrDefault) {
    test::TempDir dir;
    EXPECT_EQ(DepsURLFromEnv(dir.path()), DefaultDepsURL());
    test::WriteTextFile(dir / ".env", "DEPS_URL=https://mirror.example/deps/\n");
    EXPECT_EQ(DepsURLFromEnv(dir.path()), "https://mirror.example/deps/");
}

}  // namespace
}  // namespace kel::platform
