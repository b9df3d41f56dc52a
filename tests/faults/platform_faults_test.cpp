// The platform commands with a kill, a full disk or an I/O error at each of their writes:
// .env keeps every key, the install state and the bundle read whole or are absent, and
// the command run again ends where it promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "faults/fault_matrix.hpp"
#include "platform/env_file.hpp"
#include "platform/state.hpp"
#include "support/docker_stub.hpp"
#include "support/file_server.hpp"
#include "support/stack_files_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kel::test {
namespace {

using Args = std::vector<std::string>;

// The .env of an installed stack; Reset writes it and snapshots its keys, and Intact requires
// every one of them to survive each run.
constexpr const char* kEnv =
    "TAG=v1\nREGISTRY=brasvik\nCOMPOSE_PROFILES=business\nDB_PASSWORD=0123456789abcdef0123456789abcdef\n"
    "JWM_PDGLUW=e2MnrmO2MFSlB7EfsP1hGVZmJUW=\n";
// The install state of an installed stack; the upgrade, enable and disable cases expect lists
// derived from these four services.
constexpr const char* kState =
    R"({"manifest_version": 1, "services": ["auth", "gateway", "postgres", "task-tracker"]})";

// An install directory and the docker stand-in; the directory is rebuilt before every run.
class PlatformWorld {
public:
    PlatformWorld() {
        for (const auto& [path, body] : kStackFiles) server_.Serve("/services/prod/" + path, {.body = body});
        docker_.Rule("compose ps * --format {{.Health}}", 0, "healthy\n");
        docker_.Rule("compose ps --all --format json", 0,
                     R"([{"Service":"auth","State":"running","Image":"brasvik/auth:v1"},)"
                     R"({"Service":"gateway","State":"running","Image":"brasvik/gateway:v1"}])");
        docker_.Rule("image inspect --format {{.Id}} *", 0, "sha256:current\n");
        docker_.Rule("compose logs *", 0, "2026-12-16T10:00:00Z ready with 0123456789abcdef0123456789abcdef\n");
        docker_.Rule("compose ps -aq", 0, "c0ffee1\n");
        docker_.Rule("inspect c0ffee1", 0, "[{\"Config\":{\"Env\":[]}}]\n");
    }

    // Sets each listed install and collect variable to nullopt, so the caller's environment cannot
    // steer kel, and points HOME, TMPDIR and the working directory into the temporary root.
    KelOptions Options() const {
        KelOptions o;
        o.env = docker_.Environment();
        for (const char* name : {"INSTALL_TYPE", "INSTALL_DIRECTIONS", "INSTALL_SERVICES", "INSTALL_DIR", "BASE_URL",
                                 "PUBLIC_HOST", "PUBLIC_SCHEME", "CLIENT_PORT", "CENTRIFUGO_PORT", "COMPOSE_PROFILES",
                                 "COLLECT_SINCE", "COLLECT_TAIL", "COLLECT_OUT"}) {
            o.env[name] = std::nullopt;
        }
        o.env["HOME"] = root_ / "home";
        o.env["TMPDIR"] = root_ / "tmp";
        o.workingDir = root_ / "work";
        return o;
    }
    Args Platform(const std::string& command, Args args) const {
        // Prefixes the subcommand and the stack directory; e.g. Platform("collect", {"--out", b})
        // gives platform collect --dir <root>/stack --out b.
        args.insert(args.begin(), {"platform", command, "--dir", Dir()});
        return args;
    }
    std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/services/prod"; }
    std::string Dir() const { return root_ / "stack"; }
    std::string Env() const { return platform::EnvPath(Dir()); }
    std::string Bundle() const { return root_ / "work/bundle.tar.gz"; }

    // Nothing installed (`installed` false) or an installed stack.
    void Reset(bool installed) {
        // All four folders are removed and recreated, so strays in tmp or work from a previous run
        // cannot leak into the next.
        for (const char* folder : {"stack", "home", "tmp", "work"}) {
            std::filesystem::remove_all(root_ / folder);
            std::filesystem::create_directories(root_ / folder);
        }
        // Cleared first, so an uninstalled world gives Intact no keys to require.
        envBefore_.clear();
        if (!installed) return;
        for (const auto& [path, body] : kStackFiles) {
            std::filesystem::create_directories(DirName(Dir() + "/" + path));
            WriteTextFile(Dir() + "/" + path, body);
        }
        WriteTextFile(Env(), kEnv);
        ::chmod(Env().c_str(), 0600);
        WriteTextFile(Dir() + "/.kel-state.json", kState);
        // The baseline that Intact compares against after every run.
        envBefore_ = EnvMap();
    }

    std::map<std::string, std::string> EnvMap() const {
        std::map<std::string, std::string> map;
        // A .env that is absent or does not read gives an empty map; Intact reports the unreadable
        // case separately.
        if (auto pairs = platform::EnvReadAll(Env())) {
            for (const auto& pair : *pairs) map[pair.key] = pair.value;
        }
        return map;
    }
    std::vector<std::string> Services() const {
        auto state = platform::LoadState(Dir());
        // A failed load and a load that found no state both give an empty list.
        return state && *state ? (*state)->services : std::vector<std::string>{};
    }

    // The .env reads and holds every key it held before; the state file reads; a bundle,
    // where there is one, is a whole archive.
    std::string Intact() const {
        // Only a present .env must read; an absent one passes here, but then every key from the
        // snapshot is reported lost.
        if (PathExists(Env()) && !platform::EnvReadAll(Env())) return ".env does not read";
        const auto now = EnvMap();
        for (const auto& [key, value] : envBefore_) {
            if (!now.contains(key)) return ".env lost " + key;
        }
        // A state file that fails to load is reported with the loader's message.
        if (auto state = platform::LoadState(Dir()); !state) return "state file: " + state.error().message();
        if (PathExists(Bundle()) && !BundleReads()) return "the bundle is not a whole archive";
        return "";
    }
    // Lists the archive with tar -tzf, which exits nonzero on a truncated gzip or tar. The path is
    // single-quoted, so it must not contain a quote.
    bool BundleReads() const { return std::system(("tar -tzf '" + Bundle() + "' >/dev/null 2>&1").c_str()) == 0; }
    // The folders searched for stray files after recovery; home is not among them.
    std::vector<std::string> Roots() const { return {Dir(), root_ / "tmp", root_ / "work"}; }

private:
    TempDir root_;
    FileServer server_;
    DockerStub docker_;
    std::map<std::string, std::string> envBefore_;
};

class PlatformFaults : public ::testing::Test {
protected:
    // The lambdas capture this, so the Scenario must not outlive the fixture; each test adds args
    // and promised.
    Scenario Base(std::string name, bool installed) {
        Scenario s;
        s.name = std::move(name);
        s.prepare = [this, installed] { world.Reset(installed); };
        s.options = [this] { return world.Options(); };
        s.intact = [this] { return world.Intact(); };
        s.roots = world.Roots();
        // docker is a script: following the children would trace the stand-in's writes too.
        s.mode.followThreads = false;
        return s;
    }
    PlatformWorld world;
};

TEST_F(PlatformFaults, Install) {
    Scenario s = Base("platform install", false);
    s.args = [this] {
        return world.Platform("install",
                              {"--base-url", world.BaseURL(), "--type", "core", "--public-host", "203.0.113.10"});
    };
    // A fresh install must generate a 32-character DB_PASSWORD, write WEB_BASE_URL and record
    // exactly these four services in this order.
    s.promised = [this] {
        const auto env = world.EnvMap();
        // count is checked first, because at would throw on a missing key.
        if (env.count("DB_PASSWORD") == 0 || env.at("DB_PASSWORD").size() != 32) return std::string("no DB_PASSWORD");
        if (env.count("WEB_BASE_URL") == 0) return std::string("no WEB_BASE_URL");
        if (world.Services() != std::vector<std::string>{"auth", "gateway", "minio", "postgres"}) {
            return std::string("state does not record the services");
        }
        return std::string();
    };
    RunFaultMatrix(s);
}

TEST_F(PlatformFaults, ConfigSet) {
    Scenario s = Base("platform config set", true);
    s.args = [this] { return Args{"platform", "config", "set", "--dir", world.Dir(), "TAG=v9", "REGISTRY=r2"}; };
    s.promised = [this] {
        const auto env = world.EnvMap();
        // Both values must change while DB_PASSWORD keeps the value kEnv gave it.
        if (env.at("TAG") != "v9" || env.at("REGISTRY") != "r2") return std::string("values not set");
        if (env.at("DB_PASSWORD") != "0123456789abcdef0123456789abcdef") return std::string("a secret changed");
        return std::string();
    };
    RunFaultMatrix(s);
}

TEST_F(PlatformFaults, UpgradeEnableDisable) {
    struct Case {
        const char* name;
        Args args;
        std::function<std::string()> promised;
    };
    // Makes a promised check that compares the recorded services with wanted, order included, and
    // lists what is recorded when they differ.
    const auto services = [this](std::vector<std::string> wanted) {
        return [this, wanted] {
            std::string recorded;
            for (const auto& service : world.Services()) recorded += " " + service;
            return world.Services() == wanted ? std::string() : "state records" + recorded;
        };
    };
    for (const Case& c : {
             // --yes also takes the services the catalogue gained.
             Case{"platform upgrade",
                  {"upgrade", "--yes"},
                  services({"ai-router", "auth", "data-tables", "gateway", "minio", "postgres", "task-tracker",
                            "velkarin_web"})},
             Case{"platform enable",
                  {"enable", "data-tables"},
                  services({"auth", "data-tables", "gateway", "postgres", "task-tracker"})},
             Case{"platform disable", {"disable", "task-tracker"}, services({"auth", "gateway", "postgres"})},
         }) {
        Scenario s = Base(c.name, true);
        // The first element is the subcommand and the rest its arguments; e.g. {"enable",
        // "data-tables"} gives platform enable --dir <stack> data-tables.
        s.args = [this, c] { return world.Platform(c.args.front(), Args(c.args.begin() + 1, c.args.end())); };
        s.promised = c.promised;
        if (c.args.front() == "disable") {
            // Once the state no longer holds the service, disabling it again is refused
            // ("not in the install state"); the operator then looks at the services.
            s.recovery = [this, c] {
                const auto services = world.Services();
                // c.args.back() is the service the case disables.
                const bool listed = std::find(services.begin(), services.end(), c.args.back()) != services.end();
                return listed ? world.Platform("disable", {c.args.back()}) : world.Platform("services", {});
            };
        }
        RunFaultMatrix(s);
    }
}

TEST_F(PlatformFaults, Collect) {
    Scenario s = Base("platform collect", true);
    s.args = [this] { return world.Platform("collect", {"--out", world.Bundle()}); };
    // The bundle must list as a whole archive; work is among the roots, so a temporary file left
    // beside it also fails after recovery.
    s.promised = [this] { return world.BundleReads() ? std::string() : std::string("no bundle"); };
    RunFaultMatrix(s);
}

}  // namespace
}  // namespace kel::test
