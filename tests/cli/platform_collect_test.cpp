// `kel platform collect` end to end: the real binary, the docker stand-in, a runner log
// under a temporary home, and the bundle opened with tar.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/docker_stub.hpp"
#include "support/run_kel.hpp"
#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

using Args = std::vector<std::string>;
using test::KelRun;
using test::ReadTextFile;
using test::WriteTextFile;

// The three secrets differ in length. The bundle test expects the 16- and 6-byte ones replaced in
// logs and the 5-byte one left, so only values of six bytes or more are scrubbed.
constexpr const char* kLongSecret = "Jq8sEi2Lu6Ky8Gf3";
constexpr const char* kSixByteSecret = "six666";
constexpr const char* kFiveByteSecret = "five5";

// Four services: the one with the migrate profile is skipped as a one-shot. A request for
// llama-server is collected as llama-planner.
constexpr const char* kCompose = R"(services:
  gateway: {image: brasvik/gateway}
  auth: {image: brasvik/auth}
  auth-migrate: {image: brasvik/auth, profiles: [migrate]}
  llama-planner: {image: llama}
)";

class PlatformCollectTest : public ::testing::Test {
protected:
    // Each test gets an install dir holding a compose file, a services file, a .env and a state
    // file, plus a docker stub whose rules answer collect's commands. A 5000-line runner log sits
    // under a temporary home. With .env as written, three values are scrubbed: the 16-, 6- and
    // 7-byte ones. The 5-byte API_TOKEN falls below the cutoff.
    void SetUp() override {
        WriteTextFile(dir / "docker-compose.yaml", kCompose);
        WriteTextFile(dir / "services.yaml", "version: 1\n");
        WriteTextFile(dir / ".env", std::string("TAG=v7\nREGISTRY=brasvik\nDB_PASSWORD=") + kLongSecret +
                                        "\nJWT_SECRET=" + kSixByteSecret + "\nAPI_TOKEN=" + kFiveByteSecret +
                                        "\nMINIO_ROOT_PASSWORD=abcdefg\nDB_USER=tarnwick\n");
        // The state file lists gateway and auth, so a plain collect fetches logs for two services
        // rather than all four in the compose file.
        WriteTextFile(dir / ".kel-state.json", R"({"manifest_version": 1, "services": ["gateway", "auth"]})");
        // The gateway log carries all three secrets on one line, so its scrubbed text shows which
        // lengths get replaced.
        docker.Rule("compose logs --no-color --timestamps --since 24h gateway", 0,
                    std::string("2026-12-16T10:00:00Z login with ") + kLongSecret + " and " + kSixByteSecret + " and " +
                        kFiveByteSecret + "\n");
        docker.Rule("compose logs *auth", 0, "2026-12-16T10:00:01Z auth ready\n");
        docker.Rule("compose ps --all --format json", 0,
                    R"({"Service":"gateway","State":"running","Image":"brasvik/gateway:v7"})");
        // Two container ids. collect is expected to inspect both in one call, whose JSON carries a
        // secret in the environment list.
        docker.Rule("compose ps -aq", 0, "c0ffee1\nc0ffee2\n");
        docker.Rule("inspect c0ffee1 c0ffee2", 0,
                    std::string("[{\"Config\":{\"Env\":[\"DB_PASSWORD=") + kLongSecret + "\"]}}]\n");
        docker.Rule("version --format {{json .}}", 0, "{\"Client\":{}}\n");
        docker.Rule("system df", 0, "TYPE TOTAL\n");

        // A runner log of 5000 lines with a secret in its tail.
        std::filesystem::create_directories(home / ".kel/runners/shell/shell-0a1b2c3d/logs");
        std::ofstream log(home / ".kel/runners/shell/shell-0a1b2c3d/logs/runner.log");
        for (int i = 1; i <= 5000; ++i)
            log << "line " << i << (i == 4999 ? std::string(" token ") + kLongSecret : "") << "\n";
    }
    // Combines the stub's variables with HOME set to the temporary home. The COLLECT_* and
    // INSTALL_DIR names are set to nullopt rather than left to the calling shell. Runs start in
    // work, so a relative --out lands there.
    test::KelOptions RunOptions() const {
        test::KelOptions o;
        o.env = docker.Environment();
        o.env["HOME"] = home.path();
        for (const char* name : {"COLLECT_SINCE", "COLLECT_TAIL", "COLLECT_OUT", "INSTALL_DIR"})
            o.env[name] = std::nullopt;
        o.workingDir = work.path();
        return o;
    }
    // Prepends the subcommand and --dir, so every run points at the fixture's install dir. args is
    // taken by value, so the insert leaves the caller's list alone.
    KelRun Collect(Args args, const test::KelOptions& o) const {
        args.insert(args.begin(), {"platform", "collect", "--dir", dir.path()});
        return test::RunKel(args, o);
    }
    KelRun Collect(Args args) const { return Collect(std::move(args), RunOptions()); }
    // Unpacks the bundle and returns where.
    std::string Unpack(const std::string& archive) const {
        // A counter gives each unpack its own directory, x-0, x-1 and so on, so two bundles in one
        // test stay apart. unpacked_ is mutable so this const helper can advance it.
        const std::string into = work / ("x-" + std::to_string(unpacked_++));
        std::filesystem::create_directories(into);
        EXPECT_EQ(std::system(("tar -xzf '" + archive + "' -C '" + into + "'").c_str()), 0);
        return into;
    }
    // Keeps only the stub's compose logs calls, in the order it recorded them. Tests compare
    // exactly which services were fetched and with which flags.
    std::vector<Args> LogCalls() const {
        std::vector<Args> calls;
        for (const auto& call : docker.CallArgs()) {
            if (call.size() > 1 && call[0] == "compose" && call[1] == "logs") calls.push_back(call);
        }
        return calls;
    }

    test::DockerStub docker;
    test::TempDir dir;
    test::TempDir home;
    test::TempDir work;
    mutable int unpacked_ = 0;
};

// Every file of an unpacked bundle, concatenated.
std::string AllText(const std::string& root) {
    // Each regular file is followed by a newline. The iteration order is unspecified, so callers
    // search this text and never compare it whole.
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) text += ReadTextFile(entry.path()) + "\n";
    }
    return text;
}

// The .env quotes and comments its secrets; containers and docker inspect see them as
// Compose reads them, JSON-escaped or URL-encoded.
TEST_F(PlatformCollectTest, SecretsAreScrubbedInEveryFormTheyTake) {
    // One value is double-quoted, one single-quoted, and one unquoted with a trailing " #
    // rotated". The count of three expected below shows each value is taken without its quotes or
    // comment.
    WriteTextFile(dir / ".env",
                  "TAG=v7\nDB_PASSWORD=\"quoted-s3cret\"\nMINIO_ROOT_PASSWORD='single-s3cret'\n"
                  "JWT_SECRET=p&ss<w>rd\"x # rotated\nDB_USER=tarnwick\n");
    // Copying this stub's variables over the fixture's in o makes its rules the ones that answer.
    test::DockerStub quoted;  // rules of its own: the fixture's would answer first
    quoted.Rule("compose logs --no-color --timestamps --since 24h gateway", 0,
                "db=quoted-s3cret minio=single-s3cret jwt=p&ss<w>rd\"x\n"
                "url=postgres://u:p%26ss%3Cw%3Erd%22x@db/x\n");
    quoted.Rule("compose ps -aq", 0, "c0ffee1\n");
    // The stub's inspect output has the jwt value JSON-escaped, and its log has the value
    // URL-encoded. Every form must be gone from the bundle.
    quoted.Rule(
        "inspect c0ffee1", 0,
        "[{\"Config\":{\"Env\":[\"JWT_SECRET=p\\u0026ss\\u003cw\\u003erd\\\"x\",\"DB_PASSWORD=quoted-s3cret\"]}}]\n");
    test::KelOptions o = RunOptions();
    for (const auto& [name, value] : quoted.Environment()) o.env[name] = value;
    const KelRun run = Collect({"--out", "b.tar.gz"}, o);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("==> Scrubbing 3 secret value(s) from the bundle\n"), std::string::npos) << run.out;
    const std::string unpacked = Unpack(work / "b.tar.gz");
    // A scrubbing run writes README.txt, which names what the scrub cannot find. Here that is
    // checked through its phrase about values split across two lines.
    EXPECT_NE(ReadTextFile(unpacked + "/README.txt").find("split across two lines"), std::string::npos)
        << "the bundle says what the scrub cannot find";
    const std::string text = AllText(unpacked);
    for (const char* form : {"quoted-s3cret", "single-s3cret", "p&ss<w>rd\"x", "p\\u0026ss\\u003cw\\u003erd\\\"x",
                             "p%26ss%3Cw%3Erd%22x"}) {
        EXPECT_EQ(text.find(form), std::string::npos) << form << " survived the scrub";
    }
    // Only the value is replaced and the surrounding text stays, so the URL keeps its user, host
    // and path.
    for (const char* scrubbed : {"db=REDACTED minio=REDACTED jwt=REDACTED\n", "url=postgres://u:REDACTED@db/x\n",
                                 "[\"JWT_SECRET=REDACTED\",\"DB_PASSWORD=REDACTED\"]"}) {
        EXPECT_NE(text.find(scrubbed), std::string::npos) << scrubbed << " in\n" << text;
    }
}

// The bundle's temporary file is created afresh under a name nobody can plant a link at
// beforehand, and a link where the bundle goes is refused, not written through or replaced.
TEST_F(PlatformCollectTest, PlantedLinksAreNotFollowed) {
    // A link already sits at the name out + ".tmp". The run still succeeds, the link's target
    // keeps its text, and the archive ends up as a regular file.
    WriteTextFile(work / "precious", "keep me");
    ASSERT_EQ(::symlink((work / "precious").c_str(), (work / "b.tar.gz.tmp").c_str()), 0);
    const KelRun run = Collect({"--out", "b.tar.gz"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadTextFile(work / "precious"), "keep me");
    EXPECT_TRUE(std::filesystem::is_regular_file(work / "b.tar.gz"));

    // When the output path itself is a link, collect fails with "not a regular file" and leaves
    // the link as it was.
    ASSERT_EQ(::symlink((work / "precious").c_str(), (work / "c.tar.gz").c_str()), 0);
    const KelRun linked = Collect({"--out", "c.tar.gz"});
    EXPECT_NE(linked.status, 0);
    EXPECT_NE(linked.err.find("not a regular file"), std::string::npos) << linked.err;
    EXPECT_EQ(ReadTextFile(work / "precious"), "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(work / "c.tar.gz"));
}

// Links in the install directory and among the runner logs could pull any file of the
// host into the bundle: they are named in the manifest and never read.
TEST_F(PlatformCollectTest, SourcesThatAreLinksAreSkippedNotRead) {
    // Both links point at one outside file carrying a marker. The marker's absence from the whole
    // bundle shows neither link was read.
    WriteTextFile(work / "outside.yaml", "version: 1\n# outside-marker\n");
    std::filesystem::remove(dir / "services.yaml");
    ASSERT_EQ(::symlink((work / "outside.yaml").c_str(), (dir / "services.yaml").c_str()), 0);
    const std::string linkedLogDir = home / ".kel/runners/shell/shell-linked0/logs";
    std::filesystem::create_directories(linkedLogDir);
    ASSERT_EQ(::symlink((work / "outside.yaml").c_str(), (linkedLogDir + "/runner.log").c_str()), 0);

    const KelRun run = Collect({"--out", "b.tar.gz"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string x = Unpack(work / "b.tar.gz");
    EXPECT_EQ(AllText(x).find("outside-marker"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(x + "/config/services.yaml"));
    const std::string manifest = ReadTextFile(x + "/manifest.json");
    // Each skipped link is recorded in the manifest by its full path, followed by a fixed phrase.
    for (const std::string& path : {dir / "services.yaml", linkedLogDir + "/runner.log"}) {
        EXPECT_NE(manifest.find(path + " is a symbolic link, not read"), std::string::npos) << manifest;
    }
    EXPECT_TRUE(std::filesystem::exists(x + "/runners/shell-shell-0a1b2c3d.log"))
        << "the regular runner log is still collected";
    EXPECT_FALSE(std::filesystem::exists(x + "/runners/shell-shell-linked0.log"));
}

// With an empty compose file there is no service list, so names from the state file and compose ps
// are checked as file names. "-x", "../../escaped" and "../ps-escaped" are dropped in one sorted
// warning ('-' sorts before '.'), and only gateway is fetched and written.
TEST_F(PlatformCollectTest, ServiceNamesThatCannotNameAFileAreSkipped) {
    WriteTextFile(dir / "docker-compose.yaml", "");  // no list to check names against
    WriteTextFile(dir / ".kel-state.json",
                  R"({"manifest_version": 1, "services": ["gateway", "../../escaped", "-x"]})");
    test::DockerStub hostile;
    hostile.Rule("compose ps --all --format json", 0, R"({"Service":"../ps-escaped","State":"running"})");
    test::KelOptions o = RunOptions();
    for (const auto& [name, value] : hostile.Environment()) o.env[name] = value;
    const KelRun run = Collect({"--out", "b.tar.gz"}, o);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Warning: skipping service name(s) that cannot name a file: \"-x\", \"../../escaped\", "
                           "\"../ps-escaped\"\n"),
              std::string::npos)
        << run.err;
    std::vector<Args> calls;
    for (const auto& call : hostile.CallArgs()) {
        if (call.size() > 1 && call[0] == "compose" && call[1] == "logs") calls.push_back(call);
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].back(), "gateway");
    std::vector<std::string> logs;
    for (const auto& entry : std::filesystem::directory_iterator(Unpack(work / "b.tar.gz") + "/logs")) {
        logs.push_back(entry.path().filename());
    }
    EXPECT_EQ(logs, std::vector<std::string>{"gateway.log"});

    // A name given on the command line goes through the same check. With nothing left, collect
    // prints the warning, then an error naming the request, and exits 1.
    const KelRun only = Collect({"../../etc/passwd", "--out", "c.tar.gz"}, o);
    EXPECT_EQ(only.status, 1);
    EXPECT_EQ(only.err,
              "Warning: skipping service name(s) that cannot name a file: \"../../etc/passwd\"\n"
              "Error: no collectable services in ../../etc/passwd\n");
}

TEST_F(PlatformCollectTest, BundleHoldsEverySourceScrubbed) {
    // --out is relative, so the archive lands in work/out, a directory the test never creates.
    const std::string archive = work / "out/bundle.tar.gz";
    const KelRun run = Collect({"--out", "out/bundle.tar.gz"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Progress lines come in a fixed order of sources. The summary begins with the archive path
    // and an opening parenthesis.
    EXPECT_TRUE(
        run.out.starts_with("==> Collecting logs for 2 service(s) (since: 24h)\n"
                            "==> Collecting docker diagnostics\n"
                            "==> Collecting host diagnostics\n"
                            "==> Collecting config files\n"
                            "==> Scrubbing 3 secret value(s) from the bundle\n"
                            "\nАрхив: " +
                            archive + " ("))
        << run.out;
    // The count of 15 sources matches the list below: 2 logs, 4 docker, 4 host, 4 config and 1
    // runner file. The manifest is the sixteenth entry.
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\nСервисов: 2, источников: 15\n$"))) << run.out;
    struct stat info {};
    ASSERT_EQ(::stat(archive.c_str(), &info), 0);
    // The archive must be mode 0600 after the run.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string x = Unpack(archive);
    for (const char* file : {"logs/gateway.log", "logs/auth.log", "docker/version.json", "docker/ps.json",
                             "docker/inspect.json", "docker/df.txt", "host/uname.txt", "host/df.txt", "host/uptime.txt",
                             "host/os-release", "config/env.txt", "config/state.json", "config/services.yaml",
                             "config/docker-compose.yaml", "runners/shell-shell-0a1b2c3d.log", "manifest.json"}) {
        EXPECT_TRUE(std::filesystem::exists(x + "/" + file)) << file;
    }
    EXPECT_EQ(ReadTextFile(x + "/logs/gateway.log"),
              std::string("2026-12-16T10:00:00Z login with REDACTED and REDACTED and ") + kFiveByteSecret + "\n");
    EXPECT_EQ(ReadTextFile(x + "/docker/inspect.json"), "[{\"Config\":{\"Env\":[\"DB_PASSWORD=REDACTED\"]}}]\n");
    // env.txt masks secret-looking values whether or not they were scrubbed, always with four
    // asterisks. A 7-byte or longer value shows its first two characters before them. The 6- and
    // 5-byte values show asterisks only.
    EXPECT_EQ(ReadTextFile(x + "/config/env.txt"),
              "TAG=v7\nREGISTRY=brasvik\nDB_PASSWORD=Jq****\nJWT_SECRET=****\nAPI_TOKEN=****\nMINIO_ROOT_PASSWORD=ab***"
              "*\nDB_USER=tarnwick\n");

    const std::string runnerLog = ReadTextFile(x + "/runners/shell-shell-0a1b2c3d.log");
    EXPECT_TRUE(runnerLog.starts_with("line 3001\n")) << runnerLog.substr(0, 40);
    EXPECT_TRUE(runnerLog.ends_with("line 4999 token REDACTED\nline 5000\n"));

    // The manifest is checked as text, so key order, two-space indent, sorted services (auth
    // before gateway) and the missing final newline are all part of its format.
    const std::string manifest = ReadTextFile(x + "/manifest.json");
    EXPECT_TRUE(std::regex_search(
        manifest, std::regex(R"(^\{\n  "generated_at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ",\n  "install_dir": ")")))
        << manifest;
    EXPECT_NE(
        manifest.find(
            "\"tag\": \"v7\",\n  \"registry\": \"brasvik\",\n  \"services\": [\n    \"auth\",\n    \"gateway\"\n  ],\n"
            "  \"secrets_redacted\": true,"),
        std::string::npos)
        << manifest;
    // The runners source reports ok, with its file count placed in the error field.
    EXPECT_NE(manifest.find("{\n      \"name\": \"runners\",\n      \"status\": \"ok\",\n      \"error\": \"1 "
                            "file(s)\",\n      \"duration\": \""),
              std::string::npos)
        << manifest;
    EXPECT_TRUE(manifest.ends_with("\n  ]\n}")) << "no line end after the closing brace";
    EXPECT_EQ(manifest.find(kLongSecret), std::string::npos);
    // Logs are fetched with one call per service, in sorted order, using --since 24h when nothing
    // else is set.
    EXPECT_EQ(LogCalls(),
              (std::vector<Args>{{"compose", "logs", "--no-color", "--timestamps", "--since", "24h", "auth"},
                                 {"compose", "logs", "--no-color", "--timestamps", "--since", "24h", "gateway"}}));
    // Only the final archive remains in out, with no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work / "out"), {}), 1) << "no temporary archive left";
}

TEST_F(PlatformCollectTest, OptionsAndFailedSources) {
    // Every log call fails with a padded message spread over lines. The warning below keeps the
    // first non-empty line, trimmed and prefixed with the source name.
    docker.Rule("compose logs *", 1, "\n  Error: no such service: llama-planner  \nmore detail\n");
    test::KelOptions o = RunOptions();
    // COLLECT_SINCE=ALL is reported as "all". Together with COLLECT_TAIL, the call below uses
    // --tail 500 and no --since.
    o.env["COLLECT_SINCE"] = "ALL";
    o.env["COLLECT_TAIL"] = "500";
    // --no-redact turns the scrub off, so there is no Scrubbing line, no README.txt, and
    // secrets_redacted is false. env.txt is still masked.
    const KelRun run = Collect({"llama-server", "--no-redact", "--out", work / "b.tgz"}, o);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LogCalls(),
              (std::vector<Args>{{"compose", "logs", "--no-color", "--timestamps", "--tail", "500", "llama-planner"}}));
    EXPECT_NE(run.out.find("(since: all)"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Scrubbing"), std::string::npos);
    EXPECT_NE(run.out.find("(не удалось: 1)\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "Warning: logs/llama-planner: Error: no such service: llama-planner\n");

    const std::string x = Unpack(work / "b.tgz");
    EXPECT_FALSE(std::filesystem::exists(x + "/logs/llama-planner.log")) << "a failed command's output is not kept";
    EXPECT_FALSE(std::filesystem::exists(x + "/README.txt")) << "nothing was scrubbed, so there is nothing to qualify";
    EXPECT_NE(ReadTextFile(x + "/config/env.txt").find("DB_PASSWORD=Jq****"), std::string::npos)
        << "masked even without scrubbing";
    EXPECT_NE(ReadTextFile(x + "/manifest.json").find("\"secrets_redacted\": false"), std::string::npos);
}

TEST_F(PlatformCollectTest, RefusalsLeaveNoArchive) {
    // Each refusal exits 1 with exactly this stderr. An unknown name is an error at once, while a
    // migrate one-shot is warned about and then leaves nothing to collect.
    struct Case {
        Args args;
        std::string err;
    };
    for (const Case& c : {
             Case{{"ghost"}, "Error: unknown compose service: ghost\n"},
             Case{{"auth-migrate"},
                  "Warning: skipping migrate one-shot(s): auth-migrate\nError: no collectable services in "
                  "auth-migrate\n"},
         }) {
        const KelRun run = Collect(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
    }
    // With the state file gone and a stub that has no rules, collect cannot learn the installed
    // services. Removing the compose file then yields its own message even though the state file
    // is still missing, so the compose file is checked first.
    std::filesystem::remove(dir / ".kel-state.json");
    test::DockerStub empty;
    test::KelOptions o = RunOptions();
    for (const auto& [name, value] : empty.Environment()) o.env[name] = value;
    EXPECT_EQ(Collect({}, o).err,
              "Error: cannot determine installed services; reinstall with 'kel platform install'\n");
    std::filesystem::remove(dir / "docker-compose.yaml");
    EXPECT_EQ(Collect({}).err,
              "Error: docker-compose.yaml not found in " + dir.path() + " — run 'kel platform update' once\n");
    // None of the refused runs leaves an archive or a temporary file in the working directory.
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

// ps -aq printing only a newline means no containers, and a HOME that does not exist means no
// runners dir. The run still succeeds, and both sources are recorded as skipped with their
// reasons.
TEST_F(PlatformCollectTest, SkippedSourcesWithoutContainersOrRunners) {
    test::DockerStub bare;
    bare.Rule("compose ps -aq", 0, "\n");
    test::KelOptions o = RunOptions();
    for (const auto& [name, value] : bare.Environment()) o.env[name] = value;
    o.env["HOME"] = work / "nohome";
    const KelRun run = Collect({"gateway", "--out", work / "b.tgz"}, o);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string manifest = ReadTextFile(Unpack(work / "b.tgz") + "/manifest.json");
    EXPECT_NE(
        manifest.find(
            "\"name\": \"docker/inspect\",\n      \"status\": \"skipped\",\n      \"error\": \"no containers found\""),
        std::string::npos)
        << manifest;
    EXPECT_NE(
        manifest.find("\"name\": \"runners\",\n      \"status\": \"skipped\",\n      \"error\": \"no runners dir\""),
        std::string::npos)
        << manifest;
}

}  // namespace
}  // namespace kel::platform
