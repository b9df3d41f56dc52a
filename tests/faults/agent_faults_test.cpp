// The agent's files with a kill, a full disk or an I/O error at each write: saved
// connections, the agent ID and exported files read whole or are absent, no saved
// connection is lost, and connecting again ends where it promises.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "faults/fault_matrix.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_server.hpp"

namespace kel::test {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// The exact bytes the application exports; Intact and the Connect promise compare the file against
// them whole.
constexpr const char* kExported = "report body\n";
// The connection Reset saves before each run; every fault run must leave it in connections.json.
constexpr const char* kKeptURL = "https://kept.example";

// A home and an application that, for every agent that connects, acknowledges it,
// exports one file to it and closes the connection once the export is acknowledged.
class AgentWorld {
public:
    // The driver thread starts at once and serves agents until destruction. driver_ is declared
    // last, so root_ and server_ already exist when the thread first uses them.
    AgentWorld() {
        driver_ = std::thread([this] { Drive(); });
    }
    // The destructor body joins the driver before the members are destroyed, so server_ outlives
    // the thread. The join can wait up to about 1.6 s if an agent is mid-export.
    ~AgentWorld() {
        stop_ = true;
        driver_.join();
    }

    // HOME points at the temporary home, and the proxy variables and KEL_CONNECT_TOKEN are given
    // no value, so settings from the test's own environment do not reach kel.
    KelOptions Options() const {
        KelOptions o;
        o.env["HOME"] = Home();
        for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "KEL_CONNECT_TOKEN"}) {
            o.env[name] = std::nullopt;
        }
        return o;
    }
    std::string Home() const { return root_ / "home"; }
    std::string KelDir() const { return Home() + "/.kel"; }
    std::string Exports() const { return Home() + "/exports"; }
    std::string AppURL() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/ws"; }

    // A home whose connections.json holds one other connection.
    void Reset() {
        // Each run starts from nothing but .kel, an empty exports directory and one saved
        // connection.
        std::filesystem::remove_all(Home());
        std::filesystem::create_directories(KelDir());
        std::filesystem::create_directories(Exports());
        WriteTextFile(KelDir() + "/connections.json",
                      std::string("[\n  {\n    \"app_url\": \"") + kKeptURL +
                          "\",\n    \"name\": \"kept\",\n    \"token\": \"t0\"\n  }\n]\n");
    }

    // A missing file or invalid JSON yields an empty list, because parse is called with exceptions
    // off and returns a non-array. Items that are not objects or lack app_url are skipped.
    std::vector<std::string> SavedURLs() const {
        std::vector<std::string> urls;
        auto text = ReadFile(KelDir() + "/connections.json");
        const auto json = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
        if (json.is_array()) {
            for (const auto& item : json) {
                if (item.is_object() && item.contains("app_url")) urls.push_back(item["app_url"].get<std::string>());
            }
        }
        return urls;
    }
    bool Saved(const std::string& url) const {
        const auto urls = SavedURLs();
        return std::find(urls.begin(), urls.end(), url) != urls.end();
    }

    // Until the application has finished with the last agent and waits for the next.
    void Settle() const {
        // Polls every 10 ms and gives up after 300 polls, about 3 s, whether or not the driver has
        // gone idle.
        for (int i = 0; i < 300 && !idle_; ++i) std::this_thread::sleep_for(10ms);
    }

    // Returns an empty string when everything holds, else the first problem found. The agent ID
    // and the export may be absent, since a fault can strike before they are written, but if
    // present they must be exact.
    std::string Intact() const {
        if (auto problem = JsonFileProblem(KelDir() + "/connections.json", true); !problem.empty()) return problem;
        if (!Saved(kKeptURL)) return "the saved connection to " + std::string(kKeptURL) + " is gone";
        if (auto id = ReadFile(KelDir() + "/agent_id"); id && *id != "a-1") return "agent_id holds " + *id;
        if (auto file = ReadFile(Exports() + "/report.txt"); file && *file != kExported) return "a partial export";
        return "";
    }

private:
    // from indexes the server's message log, so each wait sees only frames that arrived after the
    // previous agent's. idle_ is true only while waiting for a handshake, and a 100 ms timeout
    // loops back to check stop_.
    void Drive() {
        std::size_t from = 0;
        while (!stop_) {
            idle_ = true;
            if (!server_.WaitFor(FrameOfType("handshake"), 100ms, from)) continue;
            idle_ = false;
            from = server_.MessageCount();
            server_.SendText(R"({"type":"handshake_ack","agent_id":"a-1"})");
            server_.SendText(R"({"type":"artifact_export","session_id":"e1","filename":"report.txt","path":")" +
                             Exports() + R"(","content":")" + Base64Encode(kExported) + "\"}");
            // The result is ignored; whether the agent acknowledged or was killed, the connection
            // is closed and the loop waits for the next agent.
            server_.WaitFor(FrameOfType("artifact_ack"), 1500ms, from);
            from = server_.MessageCount();
            server_.Close();
        }
    }

    TempDir root_;
    WsTestServer server_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> idle_{false};
    std::thread driver_;
};

class AgentFaults : public ::testing::Test {
protected:
    // Fills the hooks shared by every scenario: reset the home before a run, run kel with the
    // world's options, check the files with Intact, and wait for the application to go idle.
    Scenario Base(std::string name) {
        Scenario s;
        s.name = std::move(name);
        s.prepare = [this] { world.Reset(); };
        s.options = [this] { return world.Options(); };
        s.intact = [this] { return world.Intact(); };
        s.roots = {world.Home()};
        s.settle = [this] { world.Settle(); };
        return s;
    }
    AgentWorld world;
};

TEST_F(AgentFaults, Connect) {
    Scenario s = Base("connect");
    // The agent writes from its network thread too.
    s.mode.followThreads = true;
    s.partialSuccessWarning = "Warning: could not save the connection: ";
    s.args = [this] { return Args{"connect", world.AppURL(), "--token", "tok", "--name", "n1"}; };
    // Returns an empty string only when the connection, the agent ID "a-1" and the whole export
    // are all present.
    s.promised = [this] {
        if (!world.Saved(world.AppURL())) return std::string("the connection is not saved");
        if (ReadFile(world.KelDir() + "/agent_id").value_or("") != "a-1") return std::string("no agent_id");
        if (ReadFile(world.Exports() + "/report.txt").value_or("") != kExported) return std::string("no export");
        return std::string();
    };
    RunFaultMatrix(s);
}

TEST_F(AgentFaults, ConnectsAddAndRemove) {
    Scenario add = Base("connects add");
    add.args = [] { return Args{"connects", "add", "https://new.example"}; };
    add.promised = [this] { return world.Saved("https://new.example") ? "" : std::string("not saved"); };
    RunFaultMatrix(add);

    Scenario remove = Base("connects remove");
    // This replaces the shared prepare. It resets the home, then adds gone.example with an
    // unfaulted run, so the faulted remove has something to delete. A failed ASSERT returns only
    // from this lambda.
    remove.prepare = [this] {
        world.Reset();
        ASSERT_EQ(RunKel({"connects", "add", "https://gone.example"}, world.Options()).status, 0);
    };
    remove.args = [] { return Args{"connects", "remove", "https://gone.example"}; };
    remove.promised = [this] { return world.Saved("https://gone.example") ? std::string("still saved") : ""; };
    RunFaultMatrix(remove);
}

}  // namespace
}  // namespace kel::test
