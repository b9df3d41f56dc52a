// Migrations against the docker stand-in.
#include "platform/migrate.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/minio_image.hpp"
#include "support/docker_stub.hpp"
#include "support/manual_clock.hpp"
#include "support/restore_env.hpp"
#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

using Args = std::vector<std::string>;

const std::string kHealthPostgres = "compose ps postgres --format {{.Health}}";
const std::string kHealthMinio = "compose ps minio --format {{.Health}}";

// The one-off run form used for minio-init and each service's migrate step.
Args MigrateRun(const std::string& service) {
    return {"compose", "--profile", "migrate", "run", "--rm", "-T", service};
}

class MigrateTest : public ::testing::Test {
protected:
    void SetUp() override {
        docker.UseInThisProcess();
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        docker.Rule(kHealthPostgres, 0, "healthy\n");
        docker.Rule(kHealthMinio, 0, "healthy\n");
    }
    Options RunOptions() const {
        Options o;
        o.dir = dir.path();
        return o;
    }
    // The calls after the image check, the start of postgres and minio and the health polls.
    std::vector<Args> CallsFrom(const Args& first) const {
        const auto all = docker.CallArgs();
        // If first was never called, at is the end and the result is empty.
        auto at = std::find(all.begin(), all.end(), first);
        return {at, all.end()};
    }

    test::RestoreEnvOnExit keepPath{"PATH"};
    test::RestoreEnvOnExit keepTmp{"TMPDIR"};
    test::DockerStub docker;
    test::TempDir dir;
    test::TempDir tmp;
    test::ManualClock clock;  // polls without waiting, so a 180-poll time-out costs no time
    RealExecer execer{clock};
};

TEST_F(MigrateTest, RunsEveryStepInOrderAndReportsEachService) {
    docker.Rule("compose --profile migrate run --rm -T minio-init", 0,
                "Added `local` successfully.\nBucket created successfully `local/storage`.\n\n");
    docker.Rule("* auth-migrate", 0, "Applied migration 1\nApplied migration 2\nApplied migration 3\n");
    docker.Rule("* knowledge-base-migrate", 0, "Applied migration 7\n");

    testing::internal::CaptureStdout();
    ASSERT_TRUE(Migrate(execer, RunOptions()));
    const std::string out = testing::internal::GetCapturedStdout();

    // Image check, start of postgres and minio, one health poll each, one check-or-create per
    // stack database, the bucket step, then each migration.
    std::vector<Args> expected = {
        {"image", "inspect", MinioImage()},
        {"compose", "up", "-d", "--remove-orphans", "postgres", "minio"},
        {"compose", "ps", "postgres", "--format", "{{.Health}}"},
        {"compose", "ps", "minio", "--format", "{{.Health}}"},
    };
    for (const auto& name : StackDatabases()) {
        // The database name is placed inside this shell text; the database-name test below shows
        // bad names are refused before any call.
        expected.push_back({"compose", "exec", "-T", "postgres", "sh", "-c",
                            "psql -U \"$POSTGRES_USER\" -d postgres -tc \"SELECT 1 FROM pg_database WHERE datname='" +
                                name +
                                "'\" | grep -q 1 || psql -U \"$POSTGRES_USER\" -d postgres -c \"CREATE DATABASE " +
                                name + " ENCODING 'UTF8';\""});
    }
    expected.push_back(MigrateRun("minio-init"));
    for (const auto& service : MigratedServices()) expected.push_back(MigrateRun(service + "-migrate"));
    EXPECT_EQ(docker.CallArgs(), expected);
    for (const auto& call : docker.Calls()) {
        // Only the image check runs in the test's working directory; every compose call runs in
        // the install directory.
        EXPECT_EQ(call.cwd, call.args[0] == "image" ? std::filesystem::current_path().string() : dir.path());
    }

    // minio-init is reported by its last non-empty line, and each migration's count matches the
    // Applied migration lines in its output.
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
    // knowledge-base's single Applied line gives OK (1).
    EXPECT_NE(out.find("  knowledge-base     OK (1)\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("  notebooks          OK (0)\n==> All migrations applied\n")) << out;
}

TEST_F(MigrateTest, FailedMigrationsAreAllReportedAtTheEnd) {
    // spaces' output ends in a blank line, which the failure report leaves out.
    docker.Rule("* spaces-migrate", 1, "connection refused\nretrying failed\n\n");
    docker.Rule("* notebooks-migrate", 2, "no such table\n");
    testing::internal::CaptureStdout();
    auto migrated = Migrate(execer, RunOptions());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(migrated);
    // Failed services are named in run order, only after every migration has run.
    EXPECT_EQ(migrated.error().message(), "migrations failed: spaces notebooks");
    // A failure's output lines are indented beneath it, and the next service, documents, is still
    // reported.
    EXPECT_NE(
        out.find(
            "  spaces             FAIL (exit error)\n      connection refused\n      retrying failed\n  documents"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("  notebooks          FAIL (exit error)\n      no such table\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("All migrations applied"), std::string::npos);
    // Migrations are the last calls, so these 19 calls from auth-migrate onward show none was
    // skipped after a failure.
    EXPECT_EQ(CallsFrom(MigrateRun("auth-migrate")).size(), 19u) << "every migration still runs";
}

TEST_F(MigrateTest, EarlyFailuresStopWithTheirMessages) {
    struct Case {
        std::string pattern;
        int code;
        std::string output;
        std::string message;
    };
    // Each case fails one early step: starting the containers, checking one database, or creating
    // the bucket.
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
        // Both streams are captured only to keep the test log quiet.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto migrated = Migrate(execer, RunOptions());
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        ASSERT_FALSE(migrated) << c.pattern;
        EXPECT_EQ(migrated.error().message(), c.message);
        // An early failure stops Migrate before the first migration.
        for (const auto& call : fresh.CallArgs())
            EXPECT_NE(call.back(), "auth-migrate") << "no migration after " << c.pattern;
    }
}

TEST_F(MigrateTest, HealthTimeOutShowsStateAndLogs) {
    test::DockerStub fresh;
    fresh.UseInThisProcess();
    // postgres reports starting on every poll, so the 180-second wait runs out.
    fresh.Rule(kHealthPostgres, 0, "starting\n");
    fresh.Rule("compose ps postgres", 0, "NAME  STATUS\npg    Up (health: starting)");
    fresh.Rule("compose logs --tail 80 postgres", 0, "database system is starting up");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto migrated = Migrate(execer, RunOptions());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().message(), "postgres is not healthy");
    // The manual clock advances instead of sleeping: 180 polls, each followed by a one-second
    // pause, make 180 s.
    EXPECT_EQ(clock.Elapsed(), std::chrono::seconds(180)) << "a one-second pause follows every poll, the last one too";
    // On time-out the last state, the compose ps table and the recent logs go to standard error.
    EXPECT_EQ(err,
              "Error: postgres did not become healthy in 180s (now: starting)\n"
              "--- docker compose ps ---\nNAME  STATUS\npg    Up (health: starting)\n"
              "--- recent logs ---\ndatabase system is starting up\n");
    // minio is never waited for once postgres has failed.
    EXPECT_EQ(out, "==> Starting postgres and minio\n==> Waiting for postgres (up to 180s)\n");

    // A service that answers nothing at all shows "unknown"; one healthy on the third poll passes.
    testing::internal::CaptureStderr();
    // fresh has no rule for minio's health query, so its empty answer shows as unknown; 2 is the
    // wait in seconds.
    EXPECT_FALSE(WaitHealthy(execer, dir.path(), "minio", 2));
    EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with(
        "Error: minio did not become healthy in 2s (now: unknown)\n"));
    test::DockerStub slow;
    slow.UseInThisProcess();
    // Starting, then nothing, then a padded healthy: the padding is trimmed and the third poll
    // succeeds.
    slow.Rule(kHealthMinio, 0, "starting", true);
    slow.Rule(kHealthMinio, 0, "", true);
    slow.Rule(kHealthMinio, 0, " healthy \n");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(WaitHealthy(execer, dir.path(), "minio", 3));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "==> Waiting for minio (up to 3s)\n  minio: healthy\n");
    // Three polls, none after healthy.
    EXPECT_EQ(slow.CallArgs().size(), 3u);
}

TEST_F(MigrateTest, UnsafeDatabaseNamesNeverReachTheShell) {
    for (const char* name :
         {"", "auth-db", "Auth_db", "auth db", "x'; DROP DATABASE auth_db; --", "tasks$db", "ä_db"}) {
        // Empty, hyphenated, upper-case, spaced, quoted, dollar-bearing and non-ASCII names are
        // each refused.
        auto ensured = EnsureDatabase(execer, dir.path(), name);
        ASSERT_FALSE(ensured) << name;
        EXPECT_TRUE(ensured.error().message().starts_with("invalid database name \"")) << ensured.error().message();
    }
    // The name check happens before any docker call.
    EXPECT_TRUE(docker.Calls().empty());
    // Lower-case letters, digits and underscore pass.
    EXPECT_TRUE(SafeIdent("notebooks_2"));
}

TEST(MigrateText, LastLineAndUnknown) {
    // Lines are trimmed and blank ones skipped; blank-only text gives an empty string.
    EXPECT_EQ(LastNonEmptyLine("first\n  second  \n\n \n"), "second");
    EXPECT_EQ(LastNonEmptyLine("\n \n"), "");
    EXPECT_EQ(OrUnknown(""), "unknown");
    EXPECT_EQ(OrUnknown("starting"), "starting");
}

}  // namespace
}  // namespace kel::platform
