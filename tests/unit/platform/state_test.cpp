/*
 * Tests the install-state code: normalising service names, loading and saving the state JSON in an
 * install directory, and parsing docker compose listings. RecoverInstalledServices is run against
 * a stub docker placed first on PATH, which is restored afterwards. The state tests go in
 * sequence: missing file, then load, then save, then save again, then broken input. Each step
 * works on the file the step before it wrote.
 */
#include "platform/state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "support/docker_stub.hpp"
#include "support/temp_dir.hpp"

namespace kel::platform {
namespace {

using Names = std::vector<std::string>;
using test::ReadTextFile;
using test::WriteTextFile;

TEST(InstallState, NamesAreNormalised) {
    // llama-* names are dropped, velkarin-web becomes velkarin_web, and duplicates are kept once
    // in first-seen order.
    EXPECT_EQ(RewriteLLMServiceNames({"llama-server", "velkarin-web", "gateway", "gateway", "llama-fill"}),
              (Names{"velkarin_web", "gateway"}));
    // postgres and the llama name are not pullable, while velkarin-web keeps its hyphen here.
    EXPECT_EQ(PullableServices({"postgres", "gateway", "llama-server", "velkarin-web"}),
              (Names{"gateway", "velkarin-web"}));

    State state;
    state.services = {"gateway", "auth"};
    // WithServices merges with the existing services, drops llama names and returns them sorted
    // without duplicates: {gateway, auth} plus {auth, task-tracker, llama-planner} gives auth,
    // gateway, task-tracker.
    EXPECT_EQ(state.WithServices({"auth", "task-tracker", "llama-planner"}).services,
              (Names{"auth", "gateway", "task-tracker"}));
    state.services = {"gateway", "task-tracker", "gateway"};
    // WithoutServices removes every matching name and leaves other duplicates alone. It returns a
    // new State, and an unknown name changes nothing.
    EXPECT_EQ(state.WithoutServices({"task-tracker"}).services, (Names{"gateway", "gateway"}));
    EXPECT_EQ(state.WithoutServices({"ghost"}).services, state.services);
    EXPECT_EQ(state.services, (Names{"gateway", "task-tracker", "gateway"})) << "the receiver is unchanged";
}

TEST(InstallState, SaveAndLoad) {
    test::TempDir dir;
    // LoadState returns an expected optional: success holding no value when the file does not
    // exist.
    EXPECT_FALSE(LoadState(dir.path())->has_value()) << "no file is no state";

    WriteTextFile(
        StatePath(dir.path()),
        R"({"manifest_version": 1, "services": ["llama-server", "velkarin-web", "gateway", "gateway"], "extra": 1})");
    // Loading applies the same name rewriting and ignores unknown keys such as "extra".
    auto loaded = LoadState(dir.path());
    ASSERT_TRUE(loaded && loaded->has_value());
    State state = **loaded;
    EXPECT_EQ(state.services, (Names{"velkarin_web", "gateway"}));
    EXPECT_EQ(state.installedAt, "");

    // SaveState fills an empty installedAt with the current UTC time to the second. It writes
    // two-space indented JSON in the order shown, leaving out tag and previousTag while they are
    // empty.
    ASSERT_TRUE(SaveState(dir.path(), state));
    EXPECT_TRUE(std::regex_match(state.installedAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << state.installedAt;
    EXPECT_EQ(ReadTextFile(StatePath(dir.path())),
              "{\n  \"manifest_version\": 1,\n  \"installed_at\": \"" + state.installedAt +
                  "\",\n  \"services\": [\n    \"velkarin_web\",\n    \"gateway\"\n  ]\n}\n");
    const std::string firstInstalled = state.installedAt;
    state.tag = "v2";
    state.previousTag = "v1";
    ASSERT_TRUE(SaveState(dir.path(), state));
    // A later save keeps the installedAt of the first one, and the tags round-trip through
    // LoadState.
    EXPECT_EQ(state.installedAt, firstInstalled);
    EXPECT_EQ(**LoadState(dir.path()), state);
    EXPECT_EQ(ReadTextFile(StatePath(dir.path())).find("registry"), std::string::npos);
    struct stat info {};
    ::stat(StatePath(dir.path()).c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // Invalid JSON, a top-level array and wrongly typed fields all fail with a message starting
    // "parse <state path>: ".
    for (const char* broken : {"{", "[]", R"({"services": "gateway"})", R"({"manifest_version": "one"})"}) {
        WriteTextFile(StatePath(dir.path()), broken);
        auto failed = LoadState(dir.path());
        ASSERT_FALSE(failed) << broken;
        EXPECT_TRUE(failed.error().message().starts_with("parse " + StatePath(dir.path()) + ": "))
            << failed.error().message();
    }
    WriteTextFile(StatePath(dir.path()), R"({"services": null})");
    // A null services list loads as empty.
    EXPECT_TRUE((*LoadState(dir.path()))->services.empty());
}

TEST(InstallState, ComposeListing) {
    // ParseComposePS accepts one JSON array, or one object per line. It skips lines that are not
    // JSON, surrounding spaces and entries with an empty Service.
    EXPECT_EQ(ParseComposePS(R"([{"Service":"gateway","State":"running"},{"Service":"auth"}])"),
              (Names{"gateway", "auth"}));
    EXPECT_EQ(
        ParseComposePS(
            "{\"Service\":\"gateway\"}\nWARN[0000] something odd\n  {\"Service\":\"auth\"}  \n{\"Service\":\"\"}\n"),
        (Names{"gateway", "auth"}));
    EXPECT_TRUE(ParseComposePS("").empty());

    test::DockerStub docker;
    const char* path = std::getenv("PATH");
    const std::string saved = path != nullptr ? path : "";
    // The stub docker is put first on PATH, so the old PATH is saved to restore at the end.
    docker.UseInThisProcess();
    test::TempDir dir;
    RealExecer execer;
    docker.Rule("compose ps --all --format json", 0,
                "{\"Service\":\"llama-fill\"}\n{\"Service\":\"postgres\"}\n{\"Service\":\"gateway\"}\n", true);
    // Recovered names pass through the same filtering: llama-fill is dropped and the rest come
    // back sorted.
    EXPECT_EQ(RecoverInstalledServices(execer, dir.path()), (Names{"gateway", "postgres"}));
    docker.Rule("compose ps --all --format json", 1, "boom", true);
    // A failing compose ps gives an empty list rather than an error.
    EXPECT_TRUE(RecoverInstalledServices(execer, dir.path()).empty());
    // compose is run with the install directory as its working directory.
    EXPECT_EQ(docker.Calls().front().cwd, dir.path());
    ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace kel::platform
