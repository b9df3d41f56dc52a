// `kel platform upgrade`, `enable`, `disable` and `services` against the docker stand-in.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/env_file.hpp"
#include "support/docker_stub.hpp"
#include "support/pty_run.hpp"
#include "support/run_kel.hpp"
#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

using Args = std::vector<std::string>;
using test::KelRun;
using test::ReadTextFile;
using test::WriteTextFile;

// Runs kel platform upgrade, enable, disable and services against a small installed stack: a
// catalog of directions and dependencies, a compose file with profiled services, a .env, an
// install state and a canned docker compose ps listing. Image updates are simulated through image
// inspect rules that return an old ID once per named service and a shared ID otherwise, so those
// services read as changed after the pull. Tests check prompts and answers, which services are
// pulled and recreated, the recorded tags and rollback, the dependency and core rules for enable
// and disable, and the status table.
constexpr const char* kUpgradeServicesYaml = R"(version: 1
directions:
  core:
    description: Core
    services: [postgres, gateway, auth]
  business:
    description: Work
    services: [task-tracker, data-tables]
  automate:
    description: Automation
    services: [ai-router, velkarin_web]
dependencies:
  gateway: [auth, postgres]
  task-tracker: [gateway]
  data-tables: [gateway]
)";

// Profiles gate task-tracker, data-tables and velkarin_web; ai-router has none, and auth-migrate
// sits only in the migrate profile.
constexpr const char* kUpgradeComposeYaml = R"(services:
  postgres: {image: pgvector/pgvector:pg16}
  gateway: {image: brasvik/gateway}
  auth: {image: brasvik/auth}
  auth-migrate: {image: brasvik/auth, profiles: [migrate]}
  task-tracker: {image: brasvik/task-tracker, profiles: [business]}
  data-tables: {image: brasvik/data-tables, profiles: [business]}
  ai-router: {image: brasvik/ai-router}
  velkarin_web: {image: brasvik/velkarin-web, profiles: [velkarin]}
)";

// Four services are listed; task-tracker has exited, and postgres runs a third-party image.
constexpr const char* kListing = R"([{"Service":"auth","State":"running","Image":"brasvik/auth:v1"},)"
                                 R"({"Service":"gateway","State":"running","Image":"brasvik/gateway:v1"},)"
                                 R"({"Service":"postgres","State":"running","Image":"pgvector/pgvector:pg16"},)"
                                 R"({"Service":"task-tracker","State":"exited","Image":"brasvik/task-tracker:v1"}])";

// postgres is left out of the pull as a third-party image, so three of the four installed services
// are pulled.
const Args kPullInstalled{"compose", "pull", "--quiet", "auth", "gateway", "task-tracker"};

// An installed stack: catalogue, compose file, .env, state and the containers docker lists.
class UpgradeStack {
public:
    // The state lists four services while the catalog knows seven, so upgrade finds three new
    // ones: ai-router, data-tables and velkarin_web.
    UpgradeStack() {
        WriteTextFile(dir / "services.yaml", kUpgradeServicesYaml);
        WriteTextFile(dir / "docker-compose.yaml", kUpgradeComposeYaml);
        WriteTextFile(dir / ".env", "TAG=v1\nCOMPOSE_PROFILES=business\n");
        WriteTextFile(dir / ".kel-state.json",
                      R"({"manifest_version": 1, "services": ["auth", "gateway", "postgres", "task-tracker"]})");
        docker.Rule("compose ps * --format {{.Health}}", 0, "healthy\n");
        docker.Rule("compose ps --all --format json", 0, kListing);
    }
    // Image IDs: those named change on the first pull, the rest stay.
    void ImagesChange(const std::vector<std::string>& changing) {
        for (const auto& service : changing) {
            docker.Rule("image inspect --format {{.Id}} brasvik/" + service + ":v1", 0, "sha256:" + service + "-old\n",
                        true);
        }
        docker.Rule("image inspect --format {{.Id}} *", 0, "sha256:current\n");
    }
    // COMPOSE_PROFILES and INSTALL_DIR are cleared so only the .env and --dir apply; input is fed
    // on standard input.
    test::KelOptions RunOptions(const std::string& input = "") const {
        test::KelOptions o;
        o.env = docker.Environment();
        o.env["COMPOSE_PROFILES"] = std::nullopt;
        o.env["INSTALL_DIR"] = std::nullopt;
        o.stdinText = input;
        o.workingDir = dir.path();
        return o;
    }
    KelRun Kel(const std::string& command, Args args, const std::string& input = "") const {
        args.insert(args.begin(), {"platform", command, "--dir", dir.path()});
        return test::RunKel(args, RunOptions(input));
    }
    bool Called(const Args& args) const {
        const auto calls = docker.CallArgs();
        return std::find(calls.begin(), calls.end(), args) != calls.end();
    }
    // An up whose last service is minio is the database start before migrations, so it does not
    // count as recreating the stack.
    bool AnyUp() const {
        for (const auto& call : docker.CallArgs()) {
            if (call.size() > 1 && call[1] == "up" && call.back() != "minio") return true;
        }
        return false;
    }
    std::string StateText() const { return ReadTextFile(dir / ".kel-state.json"); }

    test::DockerStub docker;
    test::TempDir dir;
};

// Joins the gtest fixture with the stack, so tests call Kel and ImagesChange directly.
class PlatformUpgradeTest : public ::testing::Test, public UpgradeStack {};

TEST_F(PlatformUpgradeTest, CheckReportsAndTouchesNoContainer) {
    ImagesChange({"gateway"});
    const std::string before = StateText();
    const KelRun run = Kel("upgrade", {"--check"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Three of the four installed services are pulled, and one image, gateway, changed.
    EXPECT_EQ(run.out,
              "==> Pulling 3 installed service image(s)\n"
              "\nУстановлено сервисов: 4\nОбновления образов: 1\n  - gateway\n"
              "==> Check complete — no containers were touched\n");
    // postgres is the one third-party image not pulled.
    EXPECT_EQ(run.err, "Warning: not pulling 1 third-party image(s) (minio/postgres/nats/…)\n");
    EXPECT_TRUE(Called(kPullInstalled));
    EXPECT_FALSE(AnyUp());
    // --check leaves the install state as it was.
    EXPECT_EQ(StateText(), before);
}

TEST_F(PlatformUpgradeTest, AnImageThatCannotBeReadAfterThePullCountsAsChanged) {
    // The first inspect of auth succeeds once and each later one fails, so the image cannot be
    // read after the pull.
    docker.Rule("image inspect --format {{.Id}} brasvik/auth:v1", 0, "sha256:auth\n", true);
    docker.Rule("image inspect --format {{.Id}} brasvik/auth:v1", 1, "No such image");
    docker.Rule("image inspect --format {{.Id}} *", 0, "sha256:current\n");
    const KelRun run = Kel("upgrade", {"--check"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Обновления образов: 1\n  - auth\n"), std::string::npos) << run.out;
}

TEST_F(PlatformUpgradeTest, ChangedServiceAndItsDependentAreRecreatedAfterYes) {
    ImagesChange({"gateway"});
    // No to the new services, "Да" to the update.
    const KelRun run = test::RunKelOnPty({"platform", "upgrade", "--dir", dir.path()}, RunOptions(), "\nДа\n");
    ASSERT_EQ(run.status, 0) << run.out;
    // The empty line declines the three new services, and Да is accepted as yes to the update.
    EXPECT_NE(run.out.find("В манифесте появились новые сервисы: ai-router, data-tables, velkarin_web\n"
                           "Добавить их к установке? [y/N]: "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Update 1 service(s)? [Y/n]: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("==> Upgrade finished: 2 service(s)\n"), std::string::npos) << run.out;
    // gateway changed, and task-tracker depends on it, so both are recreated.
    EXPECT_TRUE(Called({"compose", "up", "-d", "--remove-orphans", "gateway", "task-tracker"}));
    EXPECT_TRUE(Called({"compose", "--profile", "migrate", "run", "--rm", "-T", "notebooks-migrate"}))
        << "migrations ran";
    // TAG stays v1, so the recorded previous tag equals the current one.
    EXPECT_NE(StateText().find("\"tag\": \"v1\",\n  \"previous_tag\": \"v1\""), std::string::npos) << StateText();
    // The declined new services are not recorded.
    EXPECT_EQ(StateText().find("data-tables"), std::string::npos);
}

TEST_F(PlatformUpgradeTest, AnswersDecideWhatHappens) {
    struct Case {
        std::vector<std::string> changing;
        Args flags;
        std::string input;
        std::string lastStep;
        bool recreated;
    };
    for (const Case& c : {
             // Each case builds its own stack, so no run sees another's state. Two empty answers
             // with no changed image end with nothing to do; n then yes recreates the four
             // installed services; --yes adds the three new ones for seven; nope aborts even
             // though auth changed.
             Case{{}, {}, "\n\n", "==> Nothing to do\n", false},
             Case{{}, {}, "n\nyes\n", "==> Upgrade finished: 4 service(s)\n", true},
             Case{{}, {"--yes"}, "", "==> Upgrade finished: 7 service(s)\n", true},
             Case{{"auth"}, {}, "\nnope\n", "==> Aborted — nothing was changed\n", false},
         }) {
        UpgradeStack stack;
        stack.ImagesChange(c.changing);
        const KelRun run = stack.Kel("upgrade", c.flags, c.input);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(run.out.ends_with(c.lastStep)) << run.out;
        EXPECT_EQ(stack.AnyUp(), c.recreated) << c.lastStep;
        // Only the --yes case is checked further.
        if (c.flags.empty()) continue;
        // With --yes the new services were added, pulled, started and recorded.
        EXPECT_TRUE(stack.Called({"compose", "pull", "--quiet", "auth", "gateway", "task-tracker", "ai-router",
                                  "data-tables", "velkarin_web"}));
        EXPECT_NE(stack.StateText().find("\"data-tables\""), std::string::npos) << stack.StateText();
        // velkarin_web brings its velkarin profile next to business.
        EXPECT_EQ(EnvGet(stack.dir / ".env", "COMPOSE_PROFILES"), "business,velkarin");
    }
}

TEST_F(PlatformUpgradeTest, RefusalsComeBeforeAnyPull) {
    // Both --services flags are merged; the names that are not installed are listed with the
    // installed set, and nothing is pulled.
    const KelRun ghost = Kel("upgrade", {"--services", "gateway,ghost", "--services", "llama-fill"});
    EXPECT_EQ(ghost.status, 1);
    EXPECT_EQ(
        ghost.err,
        "Error: not installed, cannot upgrade: ghost, llama-fill (installed: auth, gateway, postgres, task-tracker)\n");
    EXPECT_FALSE(Called(kPullInstalled));

    ImagesChange({"gateway"});
    // The single newline answers one prompt and the next read hits end of input, which fails the
    // run before any up.
    const KelRun closed = Kel("upgrade", {"--services", "gateway"}, "\n");
    EXPECT_EQ(closed.status, 1);
    EXPECT_TRUE(closed.err.ends_with("Error: read answer: EOF\n")) << closed.err;
    EXPECT_FALSE(AnyUp());

    std::filesystem::remove(dir / "services.yaml");
    const KelRun noCatalog = Kel("upgrade", {});
    // Without services.yaml the upgrade stops and names the update command that refreshes the
    // stack files.
    EXPECT_EQ(noCatalog.err, "Error: services.yaml not found in " + dir.path() +
                                 " — run 'kel platform update' once to refresh stack files\n");
    std::filesystem::remove(dir / ".env");
    // With both the catalog and .env gone, the .env message wins, so .env is checked first.
    EXPECT_EQ(Kel("upgrade", {}).err, "Error: no " + dir.path() + "/.env — run kel platform install first\n");
}

TEST_F(PlatformUpgradeTest, PullFailureAndRecoveredState) {
    std::filesystem::remove(dir / ".kel-state.json");
    // kel's error shows this output with the surrounding spaces trimmed.
    docker.Rule("compose pull *", 1, "  manifest unknown  \n");
    const KelRun run = Kel("upgrade", {"--yes"});
    EXPECT_EQ(run.status, 1);
    // With no state file, the installed services are recovered from the compose ps listing before
    // the pull.
    EXPECT_EQ(run.err,
              "Warning: .kel-state.json missing or empty — recovering from docker compose ps\n"
              "Warning: not pulling 1 third-party image(s) (minio/postgres/nats/…)\n"
              "Error: docker compose pull: exit status 1\nmanifest unknown\n");

    // A fresh stub without the listing rule gives kel nothing to recover from, and the state file
    // is still missing.
    test::DockerStub empty;
    test::KelOptions o = RunOptions();
    for (const auto& [name, value] : empty.Environment()) o.env[name] = value;
    const KelRun nothing = test::RunKel({"platform", "upgrade", "--dir", dir.path()}, o);
    EXPECT_EQ(nothing.status, 1);
    EXPECT_TRUE(
        nothing.err.ends_with("Error: cannot determine installed services; reinstall with 'kel platform install'\n"))
        << nothing.err;
}

TEST_F(PlatformUpgradeTest, RollbackSwitchesBetweenTwoTags) {
    ImagesChange({});
    ASSERT_EQ(Kel("upgrade", {"--yes"}).status, 0);  // records v1 as both tags
    const KelRun same = Kel("upgrade", {"--rollback"});
    EXPECT_EQ(same.status, 1);
    EXPECT_EQ(same.err, "Error: already running the previous tag \"v1\"\n");

    // UpsertEnv changes TAG to v2 so the current and previous tags differ.
    ASSERT_TRUE(UpsertEnv(dir / ".env", "TAG", "v2"));
    const KelRun back = Kel("upgrade", {"--rollback"});
    ASSERT_EQ(back.status, 0) << back.err;
    // All seven services recorded by the --yes upgrade are brought up.
    EXPECT_EQ(back.out, "==> Rolling back TAG v2 -> v1\n==> Rollback complete (7 service(s))\n");
    EXPECT_EQ(EnvGet(dir / ".env", "TAG"), "v1");
    // The tags swap: v1 is current and v2 previous.
    EXPECT_NE(StateText().find("\"tag\": \"v1\",\n  \"previous_tag\": \"v2\""), std::string::npos) << StateText();
    EXPECT_EQ(docker.CallArgs().back().front(), "compose");
    EXPECT_EQ(docker.CallArgs().back()[1], "up");

    // A second rollback swaps them back to v2.
    ASSERT_EQ(Kel("upgrade", {"--rollback"}).status, 0);
    EXPECT_EQ(EnvGet(dir / ".env", "TAG"), "v2");

    // With up failing, the TAG change is undone.
    docker.Rule("compose up *", 1, "boom");
    const KelRun failed = Kel("upgrade", {"--rollback"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Error: rollback up failed; TAG restored to v2\n");
    EXPECT_EQ(EnvGet(dir / ".env", "TAG"), "v2");

    // The up rule still fails, but pull now fails first, and TAG is restored again.
    docker.Rule("compose pull *", 1, "denied");
    EXPECT_EQ(Kel("upgrade", {"--rollback"}).err, "Error: rollback pull failed; TAG restored to v2\n");
    EXPECT_EQ(EnvGet(dir / ".env", "TAG"), "v2");

    // A state without previous_tag leaves nothing to roll back to.
    WriteTextFile(dir / ".kel-state.json", R"({"manifest_version": 1, "services": ["gateway"]})");
    EXPECT_EQ(Kel("upgrade", {"--rollback"}).err, "Error: no previous tag recorded — nothing to roll back to\n");
}

using PlatformServicesTest = PlatformUpgradeTest;

TEST_F(PlatformServicesTest, EnableAddsWhatIsNeededAndStartsIt) {
    // Only postgres and auth are installed, so enabling task-tracker also needs gateway.
    WriteTextFile(dir / ".kel-state.json", R"({"manifest_version": 1, "services": ["postgres", "auth"]})");
    const KelRun run = Kel("enable", {"task-tracker"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "==> Starting gateway, task-tracker\n==> task-tracker enabled (4 service(s) total)\n");
    EXPECT_EQ(docker.CallArgs().back(), (Args{"compose", "up", "-d", "--remove-orphans", "gateway", "task-tracker"}));
    // The state ends sorted with all four services.
    EXPECT_NE(StateText().find("\"auth\",\n    \"gateway\",\n    \"postgres\",\n    \"task-tracker\""),
              std::string::npos)
        << StateText();

    const std::size_t calls = docker.Calls().size();
    const KelRun again = Kel("enable", {"gateway"});
    EXPECT_EQ(again.out, "==> gateway is already enabled\n");
    // An already enabled service starts nothing; only the two docker checks run.
    EXPECT_EQ(docker.Calls().size(), calls + 2) << "only the docker checks ran";
}

TEST_F(PlatformServicesTest, EnableRefusals) {
    const std::string before = StateText();
    struct Case {
        std::string service;
        std::string err;
    };
    for (const Case& c : {
             // llama-server is refused with the llama-planner message, a name outside the catalog
             // is unknown, and velkarin-web is normalised to velkarin_web and needs a profile the
             // .env lacks.
             Case{"llama-server",
                  "Error: llama-planner is not installed by kel (use an Ollama provider in AI Router)\n"},
             Case{"ghost", "Error: unknown service \"ghost\"\n"},
             Case{"velkarin-web",
                  "Error: service \"velkarin_web\" requires the \"velkarin\" profile: add "
                  "'COMPOSE_PROFILES=velkarin' to " +
                      dir.path() + "/.env first\n"},
         }) {
        const KelRun run = Kel("enable", {c.service});
        EXPECT_EQ(run.status, 1) << c.service;
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(StateText(), before) << "a refusal changes nothing";

    test::KelOptions withProfile = RunOptions();
    // The profile may also come from the process environment instead of the .env.
    withProfile.env["COMPOSE_PROFILES"] = "velkarin";
    const KelRun gated = test::RunKel({"platform", "enable", "velkarin-web", "--dir", dir.path()}, withProfile);
    ASSERT_EQ(gated.status, 0) << gated.err;
    EXPECT_NE(StateText().find("velkarin_web"), std::string::npos);

    std::filesystem::remove(dir / ".kel-state.json");
    // With the catalog present, the missing state file is reported.
    EXPECT_EQ(Kel("enable", {"data-tables"}).err, "Error: no .kel-state.json — run kel platform install first\n");
    std::filesystem::remove(dir / "services.yaml");
    // Now both files are missing and the catalog error comes out, so the catalog is read before
    // the state.
    EXPECT_TRUE(Kel("enable", {"data-tables"}).err.starts_with("Error: catalog required: "));
}

TEST_F(PlatformServicesTest, DisableChecksCoreAndDependents) {
    // gateway belongs to the core direction, so it cannot be disabled; data-tables is refused
    // because it is not installed.
    EXPECT_EQ(Kel("disable", {"gateway"}).err, "Error: gateway is part of \"core\" and cannot be disabled\n");
    EXPECT_EQ(Kel("disable", {"data-tables"}).err, "Error: data-tables is not in the install state\n");

    WriteTextFile(
        dir / ".kel-state.json",
        R"({"manifest_version": 1, "services": ["auth", "data-tables", "gateway", "postgres", "task-tracker"]})");
    std::string catalog = kUpgradeServicesYaml;
    // 22 is the length of "data-tables: [gateway]", replaced so data-tables also depends on
    // task-tracker.
    catalog.replace(catalog.find("data-tables: [gateway]"), 22, "data-tables: [gateway, task-tracker]");
    WriteTextFile(dir / "services.yaml", catalog);
    EXPECT_EQ(Kel("disable", {"task-tracker"}).err, "Error: cannot disable task-tracker: required by data-tables\n");

    // Stopping data-tables fails, yet the state is still updated and 4 of the 5 services remain.
    docker.Rule("compose rm -sf data-tables", 1, "no such container");
    const KelRun run = Kel("disable", {"data-tables"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "==> Stopping data-tables\n==> data-tables disabled (4 service(s) remain)\n");
    EXPECT_EQ(run.err, "Warning: stop data-tables failed (exit status 1) — state updated anyway\n");
    EXPECT_EQ(StateText().find("data-tables"), std::string::npos);

    std::filesystem::remove(dir / ".kel-state.json");
    EXPECT_EQ(Kel("disable", {"task-tracker"}).err, "Error: task-tracker is not in the install state\n");
    // With no argument, the argument-count error opens stderr.
    EXPECT_EQ(Kel("disable", {}).err.find("Error: accepts 1 arg(s), received 0"), 0u);
}

TEST_F(PlatformServicesTest, ServicesTable) {
    WriteTextFile(dir / ".kel-state.json",
                  R"({"manifest_version": 1, "services": ["auth", "gateway", "data-tables"]})");
    const KelRun run = Kel("services", {});
    ASSERT_EQ(run.status, 0) << run.err;
    // Rows are sorted by name; data-tables is installed but absent from the listing, so it shows
    // installed and no image, while postgres and task-tracker come in from the listing alone.
    EXPECT_EQ(run.out,
              "СЕРВИС        НАПРАВЛЕНИЕ  СТАТУС     ОБРАЗ\n"
              "auth          core         running    brasvik/auth:v1\n"
              "data-tables   business     installed  —\n"
              "gateway       core         running    brasvik/gateway:v1\n"
              "postgres      core         running    pgvector/pgvector:pg16\n"
              "task-tracker  business     exited     brasvik/task-tracker:v1\n");

    std::filesystem::remove(dir / ".kel-state.json");
    std::filesystem::remove(dir / "services.yaml");
    // Without state or catalog the direction column shows a dash, and the status column narrows to
    // fit running and exited.
    const KelRun bare = Kel("services", {});
    ASSERT_EQ(bare.status, 0) << bare.err;
    EXPECT_TRUE(bare.out.starts_with(
        "СЕРВИС        НАПРАВЛЕНИЕ  СТАТУС   ОБРАЗ\nauth          —            running  brasvik/auth:v1\n"))
        << bare.out;
    EXPECT_TRUE(bare.out.ends_with("\n(no .kel-state.json — install with selection to track services)\n")) << bare.out;

    test::DockerStub failing;
    failing.Rule("compose ps --all --format json", 1, "daemon gone");
    test::KelOptions o = RunOptions();
    for (const auto& [name, value] : failing.Environment()) o.env[name] = value;
    const KelRun noListing = test::RunKel({"platform", "services", "--dir", dir.path()}, o);
    // A failing listing only warns; the command still exits 0.
    EXPECT_EQ(noListing.status, 0);
    EXPECT_EQ(noListing.err, "Warning: could not read container status: docker compose ps: exit status 1\n");
}

}  // namespace
}  // namespace kel::platform
