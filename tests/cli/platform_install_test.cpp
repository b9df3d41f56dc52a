// `kel platform install|update|up|migrate` end to end: the real binary, a loopback file
// server with the stack files and the docker stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "platform/env_file.hpp"
#include "platform/migrate.hpp"
#include "platform/minio_image.hpp"
#include "support/docker_stub.hpp"
#include "support/file_server.hpp"
#include "support/pty_run.hpp"
#include "support/run_kel.hpp"
#include "support/stack_files_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

using Args = std::vector<std::string>;
using test::KelRun;
using test::kStackFiles;
using test::ReadTextFile;
using test::WriteTextFile;

// Runs kel platform install, update, up and migrate end to end, with the stack files served by a
// loopback HTTP server under /services/prod and every docker call recorded by the stub. Each run
// passes --dir and --base-url, clears the install-related variables from the environment, and then
// the test checks files, modes, .env values, the JSON install state, the docker call list and the
// printed output. In a core install the tests expect the docker checks, an image inspect, a start
// of postgres and minio, the migration runs, removal of the four llama sidecars, the full up and
// ps. Failure tests check which files exist when a step fails.
const Args kSidecarRemovals[] = {{"compose", "rm", "-sf", "llama-planner"},
                                 {"compose", "rm", "-sf", "llama-diagram"},
                                 {"compose", "rm", "-sf", "llama-fill"},
                                 {"compose", "rm", "-sf", "llama-server"}};

// Returns only the permission bits (07777 drops the file type), so a directory compares equal to
// 0755; a failed stat is reported as a test failure and leaves the mode zero.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class PlatformInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each fixture file is served under /services/prod, the path BaseURL points to.
        for (const auto& [path, body] : kStackFiles) server.Serve("/services/prod/" + path, {.body = body});
        // The wildcard makes every health poll answer healthy.
        docker.Rule("compose ps * --format {{.Health}}", 0, "healthy\n");
    }
    std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/services/prod"; }
    // The stack folder under the temp root is not created by the fixture, so a test can assert
    // that kel did not create it.
    std::string Dir() const { return root / "stack"; }
    std::string Env() const { return EnvPath(Dir()); }

    test::KelOptions RunOptions() const {
        test::KelOptions o;
        o.env = docker.Environment();
        // Clearing these keeps the runner's environment from choosing the type, services,
        // directory, host, ports or profiles; tests add back what they need.
        for (const char* name :
             {"INSTALL_TYPE", "INSTALL_DIRECTIONS", "INSTALL_SERVICES", "INSTALL_DIR", "BASE_URL", "PUBLIC_HOST",
              "PUBLIC_SCHEME", "CLIENT_PORT", "CENTRIFUGO_PORT", "COMPOSE_PROFILES"}) {
            o.env[name] = std::nullopt;
        }
        o.workingDir = root.path();
        return o;
    }
    KelRun Kel(const std::string& command, Args args, const test::KelOptions& o) const {
        // --dir and --base-url follow the subcommand name, ahead of the test's own arguments.
        args.insert(args.begin(), {"platform", command, "--dir", Dir(), "--base-url", BaseURL()});
        return test::RunKel(args, o);
    }
    KelRun Kel(const std::string& command, Args args) const { return Kel(command, std::move(args), RunOptions()); }

    // The calls that follow the last migration one-shot: the start of the stack.
    std::vector<Args> CallsAfterMigrations() const {
        // std::find returns the first matching call, so when a test runs kel twice the tail begins
        // after the first run's migration and holds the whole second run; no match gives an empty
        // list.
        const auto all = docker.CallArgs();
        const Args last{"compose", "--profile", "migrate", "run", "--rm", "-T", "notebooks-migrate"};
        auto at = std::find(all.begin(), all.end(), last);
        return at == all.end() ? std::vector<Args>{} : std::vector<Args>(at + 1, all.end());
    }

    test::FileServer server;
    test::DockerStub docker;
    test::TempDir root;
};

TEST_F(PlatformInstallTest, CoreInstallGoesThroughEveryStep) {
    test::KelOptions o = RunOptions();
    // The wrapper runs sh with umask 077, and the trailing sh fills $0 so "$@" is the kel command
    // line; the modes checked below must hold despite that umask.
    o.wrapper = {"sh", "-c", "umask 077; exec \"$@\"", "sh"};
    const KelRun run = Kel("install", {"--type", "core", "--public-host", "203.0.113.10"}, o);
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // Stack files, with the mounted folders readable by the containers whatever the umask.
    for (const auto& [path, body] : kStackFiles) EXPECT_EQ(ReadTextFile(Dir() + "/" + path), body) << path;
    // Mounted folders must be 0755 and their files 0644 even under umask 077.
    for (const char* folder : {"postgres", "postgres/init", "centrifugo", "searxng"})
        EXPECT_EQ(ModeOf(Dir() + "/" + folder), 0755u) << folder;
    for (const char* file :
         {"postgres/init/00-enable-pgvector.sql", "centrifugo/config.json", "searxng/settings.yml"}) {
        EXPECT_EQ(ModeOf(Dir() + "/" + file), 0644u) << file;
    }

    // A fresh .env with its secrets and the public URLs of the host.
    EXPECT_EQ(ModeOf(Env()), 0600u);
    // With only --public-host, the UI URL uses http and port 18080 and the WebSocket URL ws and
    // port 18100.
    EXPECT_EQ(EnvGet(Env(), "WEB_BASE_URL"), "http://203.0.113.10:18080");
    EXPECT_EQ(EnvGet(Env(), "CENTRIFUGO_WS_URL"), "ws://203.0.113.10:18100/connection/websocket");
    // Generated secrets are checked by length only: 32 characters for the password, 44 for the
    // key.
    EXPECT_EQ(EnvGet(Env(), "DB_PASSWORD").size(), 32u);
    EXPECT_EQ(EnvGet(Env(), "ENCRYPTION_KEY").size(), 44u);
    EXPECT_EQ(EnvGet(Env(), "COMPOSE_PROFILES"), "") << "core needs no profile";

    // The install state records the resolved services.
    const std::string state = ReadTextFile(Dir() + "/.kel-state.json");
    // installed_at must follow manifest_version as a UTC timestamp in whole seconds.
    EXPECT_TRUE(std::regex_search(
        state, std::regex(R"("manifest_version": 1,\n  "installed_at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ",)")))
        << state;
    // The resolved core services are stored sorted, followed by the default tag and registry.
    EXPECT_NE(state.find("\"services\": [\n    \"auth\",\n    \"gateway\",\n    \"minio\",\n    \"postgres\"\n  ],\n  "
                         "\"tag\": \"latest\",\n  \"registry\": \"brasvik\"\n}\n"),
              std::string::npos)
        << state;

    // docker: checks, image, databases and migrations, then the stack itself.
    const auto calls = docker.CallArgs();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], (Args{"compose", "version"}));
    EXPECT_EQ(calls[1], (Args{"info"}));
    // The MinIO image is inspected before any container starts.
    EXPECT_EQ(calls[2], (Args{"image", "inspect", MinioImage()}));
    // Only the databases start before the migrations run.
    EXPECT_EQ(calls[3], (Args{"compose", "up", "-d", "--remove-orphans", "postgres", "minio"}));
    // After the migrations the four llama sidecars are removed, then all services start in sorted
    // order and ps shows the result.
    std::vector<Args> start(std::begin(kSidecarRemovals), std::end(kSidecarRemovals));
    start.push_back({"compose", "up", "-d", "--remove-orphans", "auth", "gateway", "minio", "postgres"});
    start.push_back({"compose", "ps"});
    EXPECT_EQ(CallsAfterMigrations(), start);
    // Compose commands run in the stack directory, not in kel's working directory root.
    EXPECT_EQ(docker.Calls().back().cwd, Dir());

    EXPECT_TRUE(run.out.starts_with("==> Installing into " + Dir() + " from " + BaseURL() +
                                    "\n"
                                    "==> Downloading docker-compose.yaml\n"))
        << run.out;
    for (const char* line :
         {"==> Generating .env with fresh secrets\n==> .env created with mode 600\n",
          "==> Starting 4 service(s): auth, gateway, minio, postgres\n",
          "  UI:          http://203.0.113.10:18080\n  WebSocket:   ws://203.0.113.10:18100/connection/websocket\n",
          "  auth               OK (0)\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
    const std::string files = "  Files:\n    " + Dir() + "/docker-compose.yaml   — stack definition\n    " + Env() +
                              "                  — config and secrets (chmod 600)\n    " + Dir() +
                              "/postgres/             — Postgres init scripts\n";
    EXPECT_NE(run.out.find(files), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("    kel platform down --dir " + Dir() + "\n\n"), std::string::npos) << run.out;
    // stderr carries exactly one warning: the reminder to keep the .env safe.
    EXPECT_EQ(run.err, "Warning: Keep " + Env() + " in a safe place — it holds every install secret.\n");
}

TEST_F(PlatformInstallTest, NoTypeWithoutATerminalCreatesNothing) {
    // Standard input from a pipe, from /dev/null (a character device, not a terminal), and
    // an explicit empty --type that overrides INSTALL_TYPE.
    test::KelOptions fromDevNull = RunOptions();
    // Without a trailing name, $0 is the kel binary itself, so exec runs it with standard input
    // from /dev/null.
    fromDevNull.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" </dev/null"};
    test::KelOptions emptyType = RunOptions();
    emptyType.env["INSTALL_TYPE"] = "core";
    for (const auto& [args, o] :
         {std::pair{Args{}, RunOptions()}, std::pair{Args{}, fromDevNull}, std::pair{Args{"--type", ""}, emptyType}}) {
        const KelRun run = Kel("install", args, o);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(
            run.err,
            "Error: installation type is required in non-interactive mode: use --type all|direction|services|core\n");
        // The type is checked before the directory, docker or the file server is touched.
        EXPECT_FALSE(std::filesystem::exists(Dir()));
        EXPECT_TRUE(docker.Calls().empty());
        EXPECT_TRUE(server.Requests().empty());
    }

    // An invalid scheme is also refused before the directory is created.
    const KelRun badScheme = Kel("install", {"--type", "core", "--public-scheme", "ftp"});
    EXPECT_EQ(badScheme.status, 1);
    EXPECT_EQ(badScheme.err, "Error: PUBLIC_SCHEME must be http or https, got \"ftp\"\n");
    EXPECT_FALSE(std::filesystem::exists(Dir()));
}

TEST_F(PlatformInstallTest, SelectionFailuresEndAfterTheDownload) {
    struct Case {
        Args args;
        std::map<std::string, std::string> env;
        std::string err;
    };
    for (const Case& c : {
             // Each case fails in service selection: a services type without a list, an unknown
             // direction taken from the environment, and an unknown name among repeated --services
             // flags.
             Case{{"--type", "services"}, {}, "Error: --services is required with --type services\n"},
             Case{{},
                  {{"INSTALL_TYPE", "direction"}, {"INSTALL_DIRECTIONS", "sales"}},
                  "Error: unknown direction \"sales\"\n"},
             Case{{"--type", "services", "--services", "gateway", "--services", "ghost"},
                  {},
                  "Error: unknown service \"ghost\" (see services.yaml)\n"},
         }) {
        test::KelOptions o = RunOptions();
        for (const auto& [name, value] : c.env) o.env[name] = value;
        const KelRun run = Kel("install", c.args, o);
        EXPECT_EQ(run.status, 1) << c.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(std::filesystem::exists(Dir() + "/services.yaml")) << "the stack files were fetched first";
        EXPECT_FALSE(std::filesystem::exists(Env())) << "no secrets are generated for a failed choice";
    }
}

TEST_F(PlatformInstallTest, DownloadFailuresKeepEarlierFiles) {
    // docker-compose.yaml is downloaded before services.yaml, so after the 404 it stays on disk
    // while services.yaml is absent.
    server.Serve("/services/prod/services.yaml", {.status = 404, .body = "missing"});
    const KelRun notFound = Kel("install", {"--type", "core"});
    EXPECT_EQ(notFound.status, 1);
    EXPECT_EQ(notFound.err, "Error: download " + BaseURL() + "/services.yaml: HTTP 404\n");
    EXPECT_TRUE(std::filesystem::exists(Dir() + "/docker-compose.yaml"));
    EXPECT_FALSE(std::filesystem::exists(Dir() + "/services.yaml"));

    // The same path now answers with an empty body.
    server.Serve("/services/prod/services.yaml", {.body = ""});
    const KelRun empty = Kel("install", {"--type", "core"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "Error: downloaded file is empty: " + BaseURL() + "/services.yaml\n");
    EXPECT_FALSE(std::filesystem::exists(Dir() + "/services.yaml")) << "an empty body is never written";

    // A catalog that does not parse fails the install even for --type core.
    server.Serve("/services/prod/services.yaml", {.body = "directions: [broken"});
    const KelRun broken = Kel("install", {"--type", "core"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(broken.err.starts_with("Error: selective install requires a valid catalog: ")) << broken.err;
}

TEST_F(PlatformInstallTest, AnExistingEnvKeepsItsSecrets) {
    std::filesystem::create_directories(Dir());
    // The comment line and the old WEB_BASE_URL must survive byte for byte when no host is given.
    const std::string original = "TAG=v1\nDB_PASSWORD=keep-me\n# comment\nWEB_BASE_URL=http://old:1\n";
    WriteTextFile(Env(), original);

    const KelRun plain = Kel("install", {"--type", "core"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(ReadTextFile(Env()), original);
    EXPECT_NE(plain.err.find("Warning: .env already exists — leaving secrets unchanged\n"), std::string::npos);
    // Without --public-host, kel warns that localhost limits WebSocket to this machine and names
    // the update command that sets a host.
    EXPECT_NE(plain.err.find("Warning: PUBLIC_HOST=localhost: WebSocket works only if the browser is on this machine.\n"
                             "Warning: For remote access: kel platform update --dir " +
                             Dir() + " --public-host <IP|domain>\n"),
              std::string::npos)
        << plain.err;

    // Giving a host rewrites WEB_BASE_URL in place and appends the other URL keys,
    // SESSION_SECURE=false for http and the business profile.
    const KelRun withHost =
        Kel("install", {"--type", "direction", "--directions", "business", "--public-host", "203.0.113.10"});
    ASSERT_EQ(withHost.status, 0) << withHost.err;
    EXPECT_NE(withHost.out.find("==> Writing public URLs to .env (PUBLIC_HOST=203.0.113.10)\n"), std::string::npos);
    EXPECT_NE(withHost.out.find("==> COMPOSE_PROFILES=business written to .env\n"), std::string::npos);
    EXPECT_EQ(
        ReadTextFile(Env()),
        "TAG=v1\nDB_PASSWORD=keep-me\n# comment\nWEB_BASE_URL=http://203.0.113.10:18080\n"
        "CENTRIFUGO_WS_URL=ws://203.0.113.10:18100/connection/websocket\n"
        "CENTRIFUGO_ALLOWED_ORIGINS=http://203.0.113.10:18080\nSESSION_SECURE=false\nCOMPOSE_PROFILES=business\n");
    // The profile reaches the compose calls that follow.
    const auto calls = docker.Calls();
    EXPECT_EQ(calls.back().args, (Args{"compose", "ps"}));
    EXPECT_EQ(calls.back().profiles, "business");
    // The business direction's up lists its services together with auth, gateway and postgres,
    // sorted.
    EXPECT_EQ(calls[calls.size() - 2].args, (Args{"compose", "up", "-d", "--remove-orphans", "auth", "data-tables",
                                                  "gateway", "postgres", "task-tracker"}));
}

TEST_F(PlatformInstallTest, FailuresAfterTheEnvLeaveNoState) {
    // The wildcard matches the run of auth-migrate whatever its leading arguments.
    docker.Rule("* auth-migrate", 1, "relation missing");
    const KelRun migrate = Kel("install", {"--type", "core"});
    EXPECT_EQ(migrate.status, 1);
    EXPECT_TRUE(migrate.err.ends_with("Error: migrations failed: auth\n")) << migrate.err;
    EXPECT_TRUE(std::filesystem::exists(Env()));
    // The .env survives the failure, but the state file is not written when a later step fails.
    EXPECT_FALSE(std::filesystem::exists(Dir() + "/.kel-state.json"));

    const std::string secrets = ReadTextFile(Env());
    // A fresh stub with no recorded calls; its environment replaces the fixture stub's entries, so
    // this run's docker calls go to it.
    test::DockerStub upFails;
    test::KelOptions o = RunOptions();
    for (const auto& [name, value] : upFails.Environment()) o.env[name] = value;
    upFails.Rule("compose ps * --format {{.Health}}", 0, "healthy\n");
    // Only the full up, whose first service is auth, fails; the earlier up of postgres and minio
    // still succeeds.
    upFails.Rule("compose up -d --remove-orphans auth *", 1, "port is already allocated");
    const KelRun up = Kel("install", {"--type", "core"}, o);
    EXPECT_EQ(up.status, 1);
    EXPECT_TRUE(up.err.ends_with("Error: docker compose up: exit status 1\nport is already allocated\n")) << up.err;
    EXPECT_FALSE(std::filesystem::exists(Dir() + "/.kel-state.json"));
    EXPECT_EQ(ReadTextFile(Env()), secrets) << "a repeated install keeps the first secrets";
}

TEST_F(PlatformInstallTest, InteractiveInstallOnATerminal) {
    // The three input lines answer the prompts in turn on a pseudo-terminal; the output must show
    // the invalid-input notice for one of them, and the final choice yields six services.
    const KelRun run = test::RunKelOnPty({"platform", "install", "--dir", Dir(), "--base-url", BaseURL()}, RunOptions(),
                                         "3\n7\n2,3\n");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Выберите тип установки:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("   3. task-tracker           (требует: gateway)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  (некорректный ввод)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("==> Starting 6 service(s): auth, gateway, minio, postgres, task-tracker, velkarin_web"),
              std::string::npos)
        << run.out;
    // The chosen services need both the business and the velkarin profile.
    EXPECT_EQ(EnvGet(Env(), "COMPOSE_PROFILES"), "business,velkarin");
}

TEST_F(PlatformInstallTest, UpdateKeepsPortsAndRewritesUrlsOnlyWithAHost) {
    const KelRun missing = Kel("update", {});
    EXPECT_EQ(missing.status, 1);
    // update stops on the missing .env after the docker checks and before any download.
    EXPECT_EQ(missing.err, "Error: no " + Env() + " — run kel platform install first\n");
    EXPECT_EQ(docker.CallArgs(), (std::vector<Args>{{"compose", "version"}, {"info"}}));
    EXPECT_TRUE(server.Requests().empty());

    std::filesystem::create_directories(Dir());
    WriteTextFile(
        Env(),
        "CLIENT_PORT=19000\nWEB_BASE_URL=http://old:19000\nCENTRIFUGO_WS_URL=ws://old:18100/connection/websocket\n");
    // A scheme without a host leaves the URLs as they are.
    const KelRun schemeOnly = Kel("update", {"--public-scheme", "https"});
    ASSERT_EQ(schemeOnly.status, 0) << schemeOnly.err;
    EXPECT_EQ(EnvGet(Env(), "WEB_BASE_URL"), "http://old:19000") << "no host, no rewrite";
    EXPECT_TRUE(schemeOnly.out.ends_with(
        "\n==> Done. Stack is in " + Dir() +
        "\n\n  UI:          http://old:19000\n  WebSocket:   ws://old:18100/connection/websocket\n\n"))
        << schemeOnly.out;
    // With no state file, update starts the stack without a service count.
    EXPECT_NE(schemeOnly.out.find("==> Starting stack\n"), std::string::npos);
    EXPECT_EQ(CallsAfterMigrations().back(), (Args{"compose", "ps"}));

    WriteTextFile(Dir() + "/.kel-state.json",
                  R"({"manifest_version": 1, "services": ["gateway", "velkarin-web", "llama-server"]})");
    const KelRun withHost = Kel("update", {"--public-host", "203.0.113.10"});
    ASSERT_EQ(withHost.status, 0) << withHost.err;
    // The port comes from CLIENT_PORT=19000, not the default 18080.
    EXPECT_EQ(EnvGet(Env(), "WEB_BASE_URL"), "http://203.0.113.10:19000");
    EXPECT_NE(withHost.out.find("==> Starting 2 installed service(s)\n"), std::string::npos) << withHost.out;
    EXPECT_NE(ReadTextFile(Dir() + "/.kel-state.json").find("\"velkarin_web\""), std::string::npos)
        << "names stored normalised";
    // The tail starts after the first run's migration, so only its last three calls are checked:
    // removal of the old hyphenated container, the up and ps.
    auto tail = CallsAfterMigrations();
    ASSERT_GE(tail.size(), 3u);
    EXPECT_EQ(tail[tail.size() - 3], (Args{"compose", "rm", "-sf", "velkarin-web"}));
    EXPECT_EQ(tail[tail.size() - 2], (Args{"compose", "up", "-d", "--remove-orphans", "gateway", "velkarin_web"}));
}

TEST_F(PlatformInstallTest, UpStartsTheRecordedServices) {
    std::filesystem::create_directories(Dir());
    for (const auto& [path, body] : kStackFiles) {
        std::filesystem::create_directories(std::filesystem::path(Dir() + "/" + path).parent_path());
        WriteTextFile(Dir() + "/" + path, body);
    }
    // An unreadable state file is not an error: up then starts the whole stack without naming
    // services.
    WriteTextFile(Dir() + "/.kel-state.json", "{not json");
    const KelRun broken = Kel("up", {});
    ASSERT_EQ(broken.status, 0) << broken.err;
    EXPECT_EQ(docker.CallArgs().back(), (Args{"compose", "up", "-d", "--remove-orphans"}));

    WriteTextFile(Dir() + "/.kel-state.json",
                  R"({"manifest_version": 1, "services": ["gateway", "data-tables", "ghost"]})");
    const KelRun up = Kel("up", {});
    ASSERT_EQ(up.status, 0) << up.err;
    // Unknown names are skipped with a warning, and data-tables makes up write the business
    // profile to .env.
    EXPECT_EQ(up.err, "Warning: skipping unknown compose service(s): ghost\n");
    EXPECT_EQ(up.out, "==> COMPOSE_PROFILES=business written to .env\n");
    // Services start in the order stored in the state, not sorted.
    EXPECT_EQ(docker.CallArgs().back(), (Args{"compose", "up", "-d", "--remove-orphans", "gateway", "data-tables"}));
    EXPECT_EQ(docker.Calls().back().profiles, "business");
    EXPECT_TRUE(server.Requests().empty()) << "up downloads nothing";
}

TEST_F(PlatformInstallTest, MigrateAloneLoadsAMissingImageFromTheDefaultServer) {
    std::filesystem::create_directories(Dir());
    // gzip -n leaves the name and time out of the header; the archive is served at the path
    // migrate fetches from the default server.
    test::WriteTextFile(root / "image.tar", "minio layers\n");
    ASSERT_EQ(std::system(("gzip -n " + root / "image.tar").c_str()), 0);
    const std::string archive = ReadTextFile(root / "image.tar.gz");
    server.Serve("/deps/minio.tgz", {.body = archive});
    // The first image inspect fails, which makes migrate download and load the archive.
    docker.Rule("image inspect *", 1, "Error: No such image", true);
    test::KelOptions o = RunOptions();
    // ProxyEnvironment sends requests for the default server to the loopback one.
    for (const auto& [name, value] : test::ProxyEnvironment(server)) o.env[name] = value;
    const KelRun run = Kel("migrate", {}, o);
    ASSERT_EQ(run.status, 0) << run.err;
    // What docker loaded equals the file before compression.
    EXPECT_EQ(docker.Loaded(), "minio layers\n");
    EXPECT_NE(run.out.find("==> MinIO image missing — downloading " + std::string(test::kTestFileServerURL) +
                           "/deps/minio.tgz\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with("==> All migrations applied\n")) << run.out;
}

}  // namespace
}  // namespace kel::platform
