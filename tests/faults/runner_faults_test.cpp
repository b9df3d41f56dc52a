// The runner commands with a kill, a full disk or an I/O error at each of their writes:
// the registry, every config.json and every executable stay whole, and the command run
// again ends where it promises.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "faults/fault_matrix.hpp"
#include "runner/instances.hpp"
#include "runner/registry.hpp"
#include "support/file_server.hpp"
#include "support/temp_dir.hpp"

namespace kel::test {
namespace {

constexpr const char* kNewRunner =
    "#!/bin/sh\necho \"runner started $*\"\ntrap 'exit 0' TERM\nwhile :; do sleep 0.1; done\n";
constexpr const char* kBrokenRunner = "this is not an executable\n";

// A home with instances of plugin "shell", rebuilt from nothing before every run: the
// registry records absolute paths, so the home always has the same one.
class RunnerWorld {
public:
    RunnerWorld() : home_(root_ / "home"), oldRunner_(ReadTextFile(KEL_TEST_RUNNER)) {}
    ~RunnerWorld() { KillRunners(); }

    KelOptions Options() const {
        KelOptions o;
        o.env = ProxyEnvironment(server_);
        o.env["HOME"] = home_;
        return o;
    }
    std::string KelDir() const { return home_ + "/.kel"; }
    std::string InstanceDir() const { return KelDir() + "/runners/shell/" + id_; }

    // An empty home and the first version on the server.
    void Reset() {
        KillRunners();
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        Serve(oldRunner_, "1.4.2");
        id_.clear();
    }
    void Serve(const std::string& body, const std::string& version) {
        server_.Serve(RunnerPath("shell"), FileRoute{200, body, "", {{"X-Version", version}}, true});
    }
    // An installed instance, started or not; its ID is the one the scenarios act on.
    void Install(bool start) {
        Reset();
        std::vector<std::string> args{
            "install", "shell", "--set", "url=https://app.example/", "--set", "token=SECRET", "--non-interactive"};
        if (start) args.push_back("--start");
        const KelRun run = RunKel(args, Options());
        std::smatch match;
        ASSERT_TRUE(run.status == 0 &&
                    std::regex_search(run.out, match, std::regex("Instance ID: (shell-[0-9a-f]{8})")))
            << run.out << run.err;
        id_ = match[1];
    }

    runner::RegistryManager Registry() const {
        return runner::RegistryManager::NewRegistryManager(KelDir() + "/registry.json");
    }
    std::optional<runner::RegistryEntry> Entry() const {
        auto entry = Registry().Get(id_);
        return entry ? std::optional(*entry) : std::nullopt;
    }
    std::vector<runner::RegistryEntry> Entries() const {
        auto entries = Registry().List();
        return entries ? *entries : std::vector<runner::RegistryEntry>{};
    }
    bool RunnerLive(const runner::RegistryEntry& entry) const {
        return entry.pid > 0 && runner::IsInstanceRunner(static_cast<pid_t>(entry.pid), entry.binaryPath,
                                                         DirName(entry.binaryPath) + "/logs/runner.log");
    }
    // Runners of this home alive now, recorded or not.
    int LiveRunnerCount() const {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            auto cmdline = ReadFile(entry.path().string() + "/cmdline");
            auto stat = ReadFile(entry.path().string() + "/stat");
            // The executable is a script for the new version: the shell runs it.
            if (cmdline && cmdline->find(KelDir()) != std::string::npos && stat &&
                stat->find(") Z ") == std::string::npos) {
                ++count;
            }
        }
        return count;
    }

    // What every run must leave: a registry that reads, and for each entry a config.json
    // that reads and an executable that is one of the versions served.
    std::string Intact(bool entryMayGo) const {
        auto registry = ReadFile(KelDir() + "/registry.json");
        if (registry && !runner::DecodeRegistry(*registry)) return "registry.json does not decode: " + *registry;
        if (!id_.empty() && !entryMayGo && !Entry()) return "the entry of " + id_ + " is gone";
        for (const auto& entry : Entries()) {
            const std::string dir = DirName(entry.binaryPath);
            if (auto problem = JsonFileProblem(dir + "/config.json", false); !problem.empty()) return problem;
            auto binary = ReadFile(entry.binaryPath);
            if (!binary) {
                if (entryMayGo && entry.instanceId == id_) continue;
                return "the executable of " + entry.instanceId + " is missing";
            }
            if (*binary != oldRunner_ && *binary != kNewRunner && *binary != kBrokenRunner) {
                return "the executable of " + entry.instanceId + " is neither version (" +
                       std::to_string(binary->size()) + " bytes)";
            }
        }
        return "";
    }
    std::string ExpectRunning(const std::string& version, const std::string& binary) const {
        const auto entry = Entry();
        if (!entry) return "no entry";
        if (entry->state != "running" || !RunnerLive(*entry)) return "not running: state " + entry->state;
        if (entry->version != version) return "version " + entry->version;
        if (ReadFile(entry->binaryPath).value_or("") != binary) return "another executable";
        if (LiveRunnerCount() != 1) return std::to_string(LiveRunnerCount()) + " runners alive";
        return "";
    }
    std::string ExpectStopped() const {
        const auto entry = Entry();
        if (!entry) return "no entry";
        if (entry->state != "stopped") return "state " + entry->state;
        if (LiveRunnerCount() != 0) return std::to_string(LiveRunnerCount()) + " runners alive";
        return "";
    }

    const std::string& id() const { return id_; }
    const std::string& home() const { return home_; }
    const std::string& oldRunner() const { return oldRunner_; }

private:
    void KillRunners() const {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            auto cmdline = ReadFile(entry.path().string() + "/cmdline");
            if (cmdline && cmdline->find(KelDir()) != std::string::npos) ::kill(std::stoi(name), SIGKILL);
        }
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    TempDir root_;
    std::string home_;
    std::string oldRunner_;
    FileServer server_;
    std::string id_;
};

class RunnerFaults : public ::testing::Test {
protected:
    // The parts every runner scenario shares; `promised` and `intact` use the world.
    Scenario Base(std::string name) {
        Scenario s;
        s.name = std::move(name);
        s.options = [this] { return world.Options(); };
        s.intact = [this] { return world.Intact(false); };
        s.roots = {world.home()};
        return s;
    }
    RunnerWorld world;
};

using Args = std::vector<std::string>;

TEST_F(RunnerFaults, Install) {
    Scenario s = Base("install --start");
    s.args = [] {
        return Args{"install", "shell",        "--set",   "url=https://app.example/",
                    "--set",   "token=SECRET", "--start", "--non-interactive"};
    };
    s.prepare = [this] { world.Reset(); };
    s.intact = [this] { return world.Intact(true); };
    // At least one instance installed whole and running; an attempt cut short may have
    // left one stopped beside it.
    s.promised = [this] {
        for (const auto& entry : world.Entries()) {
            if (entry.state == "running" && world.RunnerLive(entry) &&
                ReadFile(entry.binaryPath).value_or("") == world.oldRunner()) {
                return std::string();
            }
        }
        return std::string("no instance runs");
    };
    RunFaultMatrix(s);
}

TEST_F(RunnerFaults, StartStopRestart) {
    const auto running = [this] { return world.ExpectRunning("1.4.2", world.oldRunner()); };
    const auto stopped = [this] { return world.ExpectStopped(); };
    struct Case {
        const char* verb;
        bool startedBefore;
        std::function<std::string()> promised;
    };
    for (const Case& c : {Case{"start", false, running}, Case{"stop", true, stopped}, Case{"restart", true, running}}) {
        Scenario s = Base(c.verb);
        s.prepare = [this, c] { world.Install(c.startedBefore); };
        s.args = [this, c] { return Args{c.verb, world.id()}; };
        s.promised = c.promised;
        RunFaultMatrix(s);
    }
}

TEST_F(RunnerFaults, Remove) {
    Scenario s = Base("remove");
    s.prepare = [this] { world.Install(true); };
    s.args = [this] { return Args{"remove", world.id()}; };
    // Once the entry is gone, removing it again is an unknown instance; an operator then
    // checks that it is gone.
    s.recovery = [this] { return world.Entry() ? Args{"remove", world.id()} : Args{"status"}; };
    s.intact = [this] { return world.Intact(true); };
    s.promised = [this] {
        if (world.Entry()) return std::string("the entry is still there");
        if (std::filesystem::exists(world.InstanceDir())) return std::string("the instance folder is still there");
        if (world.LiveRunnerCount() != 0) return std::string("a runner is alive");
        return std::string();
    };
    RunFaultMatrix(s);
}

// The setting goes to the registry alone; config.json follows at the next start.
TEST_F(RunnerFaults, ConfigSet) {
    Scenario s = Base("config set");
    s.prepare = [this] { world.Install(false); };
    s.args = [this] { return Args{"config", "set", world.id(), "concurrency", "4"}; };
    s.promised = [this] {
        const auto entry = world.Entry();
        if (!entry || !entry->config || entry->config->count("concurrency") == 0 ||
            entry->config->at("concurrency") != "4") {
            return std::string("not recorded");
        }
        return std::string();
    };
    RunFaultMatrix(s);
}

TEST_F(RunnerFaults, UpdateAndItsRollback) {
    struct Case {
        const char* name;
        const char* body;
        const char* version;
        int status;
    };
    for (const Case& c :
         {Case{"update", kNewRunner, "2.0.0", 0}, Case{"update rolled back", kBrokenRunner, "3.0.0", 2}}) {
        Scenario s = Base(c.name);
        s.prepare = [this, c] {
            world.Install(true);
            world.Serve(c.body, c.version);
        };
        s.args = [this] { return Args{"update", world.id()}; };
        s.cleanStatus = c.status;
        if (c.status != 0) {
            // A rollback that could not start the old runner again says to start it by hand.
            const auto stopped = [this] { return world.Entry() && world.Entry()->state == "stopped"; };
            s.recovery = [this, stopped] { return stopped() ? Args{"start", world.id()} : Args{"update", world.id()}; };
            s.recoveryStatus = [stopped, c] { return stopped() ? 0 : c.status; };
        }
        s.promised = [this, c] {
            return c.status == 0 ? world.ExpectRunning("2.0.0", kNewRunner)
                                 : world.ExpectRunning("1.4.2", world.oldRunner());
        };
        RunFaultMatrix(s);
    }
}

}  // namespace
}  // namespace kel::test
