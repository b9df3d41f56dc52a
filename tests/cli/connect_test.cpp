// `kel connect` and `kel connects` against a loopback application, on pipes and on real
// pseudo-terminals, with a real background agent.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/agent_client.hpp"
#include "agent/connect_prompt.hpp"
#include "agent/connections.hpp"
#include "base/files.hpp"
#include "runner/process_manager.hpp"
#include "support/connect_proxy.hpp"
#include "support/loopback.hpp"
#include "support/pty_run.hpp"
#include "support/run_kel.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"
#include "support/ws_server.hpp"

namespace kel::agent {
namespace {

using namespace std::chrono_literals;
using test::KelOptions;
using test::KelRun;
using test::ReadTextFile;
using test::WsTestServer;

std::string Cmdline(pid_t pid) {
    auto text = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    return text ? *text : "";
}

// Children of `parent` whose command line holds `needle`.
std::vector<pid_t> ChildrenOf(pid_t parent, const std::string& needle) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto stat = ReadFile(entry.path().string() + "/stat");
        if (!stat) continue;
        const auto close = stat->rfind(')');
        const pid_t ppid = std::atoi(stat->c_str() + close + 4);
        if (ppid == parent && Cmdline(std::stoi(name)).find(needle) != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

bool Reaped(pid_t pid, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class ConnectTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }

    KelOptions RunOptions() const {
        KelOptions o;
        o.env["HOME"] = home.path();
        for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy"}) o.env[name] = std::nullopt;
        return o;
    }
    std::string AppURL() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/ws"; }

    // Answers the first handshake with an acknowledgement, from another thread.
    std::thread Acknowledger() {
        return std::thread([this] {
            if (server.WaitFor(test::FrameOfType("handshake"), 20s))
                server.SendText(R"({"type":"handshake_ack","agent_id":"a-1"})");
        });
    }

    test::TempDir home;
    WsTestServer server;
};

TEST_F(ConnectTest, ConnectsCommands) {
    const KelRun empty = test::RunKel({"connects", "list"}, RunOptions());
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "Info: No connections configured yet. Use 'kel connect'\n");
    EXPECT_TRUE(std::filesystem::is_directory(home / ".kel"));

    EXPECT_EQ(test::RunKel({"connects", "add", "https://x.example"}, RunOptions()).out,
              "Success: Connection added: https://x.example\n");
    ASSERT_TRUE(SaveConnection("https://y.example", "agent-y", "secret-y"));
    const KelRun list = test::RunKel({"connects", "list"}, RunOptions());
    EXPECT_EQ(
        list.out,
        "Configured connections:\n - App: https://x.example | Agent: \n - App: https://y.example | Agent: agent-y\n");
    EXPECT_EQ(list.out.find("secret-y"), std::string::npos);
    EXPECT_EQ(test::RunKel({"connects", "remove", "https://nope"}, RunOptions()).out,
              "Success: Connection removed: https://nope\n");
    EXPECT_EQ(LoadConnections().size(), 2u);
    const KelRun wrong = test::RunKel({"connects", "add"}, RunOptions());
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(wrong.err.ends_with("Error: accepts 1 arg(s), received 0\n"));
}

TEST_F(ConnectTest, WithoutATerminalNothingIsAsked) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"connect"}, "Error: укажите URL: kel connect <app_url> [--token TOKEN] [--name NAME]\n"},
        {{"connect", "ftp://x"}, "Error: URL должен начинаться с http:// или https://\n"},
        {{"connect", "a", "b"}, ""},
    };
    for (const auto& [args, err] : cases) {
        const KelRun run = test::RunKel(args, RunOptions());
        EXPECT_EQ(run.status, 1);
        if (!err.empty()) {
            EXPECT_EQ(run.err, err);
        }
    }
    const KelRun refused = test::RunKel({"connect", "http://127.0.0.1:1"}, RunOptions());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "Info: Connecting CLI agent to http://127.0.0.1:1...\n");
    EXPECT_TRUE(refused.err.starts_with(
        "Error: Failed to connect agent: dial failed to ws://127.0.0.1:1/proxy/command-manager/api/v1/cli-agents/ws: "))
        << refused.err;
}

TEST_F(ConnectTest, ForegroundAgentServesUntilTheConnectionEnds) {
    std::thread ack = Acknowledger();
    test::KelProcess kel({"connect", "  " + AppURL() + " ", "--token", "tok", "--name", "n1"}, RunOptions());
    ack.join();
    auto handshake = server.WaitFor(test::FrameOfType("handshake"));
    ASSERT_TRUE(handshake);
    EXPECT_EQ(nlohmann::json::parse(handshake->payload)["token"], "tok");
    for (int i = 0; i < 200 && LoadConnections().empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(LoadConnections(), (std::vector<ConnectionEntry>{{AppURL(), "n1", "tok"}}));
    server.Close();
    const KelRun run = kel.Wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Info: Connecting CLI agent to " + AppURL() + "...\nSuccess: CLI Agent 'n1' connected to " +
                           AppURL() + "\n");
    EXPECT_EQ(ReadTextFile(home / ".kel/agent_id"), "a-1");
}

// A service manager gives the token in KEL_CONNECT_TOKEN; --token still wins over it.
TEST_F(ConnectTest, TokenFromTheEnvironmentWhenNoFlagGivesOne) {
    for (const auto& [flagToken, expected] :
         std::vector<std::pair<std::string, std::string>>{{"", "from-env"}, {"from-flag", "from-flag"}}) {
        WsTestServer app;
        const std::string url = "http://127.0.0.1:" + std::to_string(app.port()) + "/ws";
        KelOptions options = RunOptions();
        options.env["KEL_CONNECT_TOKEN"] = "from-env";
        std::vector<std::string> args{"connect", url, "--foreground", "--name", "svc"};
        if (!flagToken.empty()) args.insert(args.end(), {"--token", flagToken});
        test::KelProcess kel(args, options);
        auto handshake = app.WaitFor(test::FrameOfType("handshake"), 20s);
        ASSERT_TRUE(handshake);
        EXPECT_EQ(nlohmann::json::parse(handshake->payload)["token"], expected);
        app.Close();
        EXPECT_EQ(kel.Wait().status, 1) << "no acknowledgement came";
    }
}

// kel links no TLS library: its first secure connection loads one, and the server's
// certificate is checked against the trusted roots.
TEST_F(ConnectTest, SecureConnectionLoadsTheTlsLibraryAndChecksTheCertificate) {
    test::TempDir certDir;
    const test::TestCertificates certs = test::MakeTestCertificates(certDir);
    WsTestServer tls(WsTestServer::Mode::Tls, certs.server);
    const std::string url = "https://localhost:" + std::to_string(tls.port()) + "/ws";

    KelOptions trusting = RunOptions();
    trusting.env["SSL_CERT_FILE"] = certs.caFile;
    std::thread ack([&tls] {
        if (tls.WaitFor(test::FrameOfType("handshake"), 20s)) tls.SendText(R"({"type":"handshake_ack"})");
    });
    test::KelProcess kel({"connect", url, "--token", "tok", "--name", "n1"}, trusting);
    ack.join();
    tls.Close();
    const KelRun connected = kel.Wait();
    EXPECT_EQ(connected.status, 0) << connected.err;
    EXPECT_NE(connected.out.find("Success: CLI Agent 'n1' connected to " + url + "\n"), std::string::npos)
        << connected.out;

    const KelRun refused = test::RunKel({"connect", url, "--token", "tok"}, RunOptions());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("certificate verify failed"), std::string::npos) << refused.err;
}

TEST_F(ConnectTest, BackgroundAgentFromATerminal) {
    std::thread ack = Acknowledger();
    const KelRun run = test::RunKelOnPty({"connect", AppURL()}, RunOptions(), "s3cret-token\n");
    ack.join();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("Подключение CLI-агента"), std::string::npos) << "only the token is asked for";
    EXPECT_NE(run.out.find("2. Токен\n   API-ключ: меню пользователя → API ключи. Без него агент не попадёт в ваш "
                           "список.\n   Токен: \n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("s3cret-token"), std::string::npos) << "the token was echoed";
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.out, match,
                                  std::regex("Agent is running in the background \\(pid ([0-9]+)\\)\\. Log: (.*)\n")))
        << run.out;
    const pid_t agent = std::stoi(match[1]);
    EXPECT_EQ(match[2].str(), home / ".kel/agent.log");
    EXPECT_NE(run.out.find("Success: CLI Agent '" + DefaultAgentName() + "' connected to " + AppURL() + "\n"),
              std::string::npos);
    EXPECT_EQ(ReadTextFile(home / ".kel/agent.pid"), std::to_string(agent) + "\n");
    for (const auto& entry : std::filesystem::directory_iterator(home / ".kel")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("connect.ready.")) << "the ready file is removed";
    }

    EXPECT_TRUE(ProcessAlive(agent)) << "the agent outlives the command";
    const std::string args = Cmdline(agent);
    EXPECT_EQ(args.find("s3cret-token"), std::string::npos);
    EXPECT_NE(args.find(std::string("connect\0", 8) + AppURL() + std::string("\0--name\0\0--detach", 17)),
              std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(server.WaitFor(test::FrameOfType("handshake"))->payload)["token"], "s3cret-token");

    server.SendText(R"({"type":"terminal_start","session_id":"bg"})");
    server.SendText(R"({"type":"terminal_input","session_id":"bg","data":"echo from-\"\"background\n"})");
    EXPECT_TRUE(server.WaitFor([](const std::string& p) { return p.find("from-background") != std::string::npos; }));
    // Neither the shell's environment nor the agent's own (as /proc shows it) holds the token.
    server.SendText(
        R"({"type":"terminal_input","session_id":"bg","data":)"
        R"("echo token-seen-$(env | grep -c KEL_CONNECT)-$(tr '\\0' '\\n' </proc/$PPID/environ | grep -c s3cret)\n"})");
    EXPECT_TRUE(server.WaitFor([](const std::string& p) { return p.find("token-seen-0-0") != std::string::npos; }))
        << "the token reached the remote shell";
    struct stat log {};
    ASSERT_EQ(::stat((home / ".kel/agent.log").c_str(), &log), 0);
    EXPECT_EQ(log.st_mode & 07777, 0600u);

    const KelRun list = test::RunKel({"connects", "list"}, RunOptions());
    EXPECT_EQ(list.out, "Configured connections:\n - App: " + AppURL() + " | Agent: " + DefaultAgentName() + "\n");

    server.Close();
    EXPECT_TRUE(Reaped(agent, 10s)) << "the agent ends with its connection";
}

TEST_F(ConnectTest, BackgroundFailuresAreReportedAndTheAgentIsGone) {
    const KelRun refused = test::RunKelOnPty({"connect", "http://127.0.0.1:1", "--token", "t"}, RunOptions(), "");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("Error: dial failed to ws://127.0.0.1:1/proxy/command-manager/api/v1/cli-agents/ws: "),
              std::string::npos)
        << refused.out;
    EXPECT_NE(ReadTextFile(home / ".kel/agent.log").find("Error: dial failed to"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home / ".kel/agent.pid"));
    EXPECT_TRUE(LoadConnections().empty());

    // An agent that dies before it reports.
    std::thread killer([this] {
        if (!server.WaitFor(test::FrameOfType("handshake"), 20s)) return;
        for (pid_t pid : ChildrenOf(::getpid(), "--detach")) ::kill(pid, SIGKILL);
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") == std::string::npos &&
                Cmdline(std::stoi(name)).find(AppURL() + std::string("\0--name", 7)) != std::string::npos) {
                ::kill(std::stoi(name), SIGKILL);
            }
        }
    });
    const KelRun died = test::RunKelOnPty({"connect", AppURL(), "--token", "t"}, RunOptions(), "");
    killer.join();
    EXPECT_EQ(died.status, 1);
    EXPECT_TRUE(died.out.ends_with("Error: agent exited before handshake\n")) << died.out;
}

// A libssl that lacks a function kel calls fails the connection with a message, not an
// abort on first use.
TEST_F(ConnectTest, ABrokenTlsLibraryFailsTheConnection) {
    const test::LoopbackListener listener = test::ListenOnLoopback(4);
    KelOptions o = RunOptions();
    o.env["LD_LIBRARY_PATH"] = KEL_FAKE_LIBSSL_DIR;
    const KelRun run = test::RunKel(
        {"connect", "https://127.0.0.1:" + std::to_string(listener.port), "--token", "t", "--foreground"}, o);
    ::close(listener.fd);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("tls: cannot load the TLS library: libssl.so.3 lacks a required function ("),
              std::string::npos)
        << run.err;
}

// A proxy that refuses the credentials: the failure names the proxy without them, on the
// terminal, in the agent's log and in the ready file alike.
TEST_F(ConnectTest, ProxyCredentialsAreNeverShown) {
    test::ConnectProxy proxy(true);
    KelOptions o = RunOptions();
    o.env["HTTPS_PROXY"] = "http://operator:pr0xy-s3cret@127.0.0.1:" + std::to_string(proxy.port());
    const std::string refusal = "proxy http://127.0.0.1:" + std::to_string(proxy.port()) +
                                " refused the tunnel: HTTP 407 Proxy Authentication Required";

    const KelRun foreground = test::RunKel({"connect", "https://app.kel.test:9", "--token", "t", "--foreground"}, o);
    EXPECT_EQ(foreground.status, 1);
    EXPECT_NE(foreground.err.find(refusal), std::string::npos) << foreground.err;
    EXPECT_EQ(foreground.err.find("pr0xy-s3cret"), std::string::npos) << foreground.err;

    const KelRun background = test::RunKelOnPty({"connect", "https://app.kel.test:9", "--token", "t"}, o, "");
    EXPECT_EQ(background.status, 1);
    EXPECT_NE(background.out.find(refusal), std::string::npos) << background.out;
    EXPECT_EQ(background.out.find("pr0xy-s3cret"), std::string::npos) << background.out;
    const std::string log = ReadTextFile(home / ".kel/agent.log");
    EXPECT_NE(log.find(refusal), std::string::npos) << log;
    EXPECT_EQ(log.find("pr0xy-s3cret"), std::string::npos) << log;
    EXPECT_EQ(proxy.Requests().size(), 2u);
}

TEST_F(ConnectTest, PreviousAgentIsStoppedButAStrangerIsLeftAlone) {
    auto stranger = runner::ProcessManager().Start("/bin/sleep", {"30"}, home / "elsewhere");
    ASSERT_TRUE(stranger);
    test::WriteTextFile(home / ".kel/agent.pid", std::to_string(*stranger) + "\n");
    std::thread ack = Acknowledger();
    const KelRun first = test::RunKelOnPty({"connect", AppURL(), "--token", "t"}, RunOptions(), "");
    ack.join();
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_TRUE(ProcessAlive(*stranger));
    const pid_t firstAgent = std::stoi(ReadTextFile(home / ".kel/agent.pid"));
    ASSERT_NE(firstAgent, *stranger);

    WsTestServer other;
    std::thread secondAck([&] {
        if (other.WaitFor(test::FrameOfType("handshake"), 20s)) other.SendText(R"({"type":"handshake_ack"})");
    });
    const KelRun second = test::RunKelOnPty(
        {"connect", "http://127.0.0.1:" + std::to_string(other.port()) + "/ws", "--token", "t"}, RunOptions(), "");
    secondAck.join();
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_TRUE(Reaped(firstAgent, 5s)) << "the earlier agent got SIGTERM";
    const pid_t secondAgent = std::stoi(ReadTextFile(home / ".kel/agent.pid"));
    ::kill(secondAgent, SIGTERM);
    EXPECT_TRUE(Reaped(secondAgent, 5s));
    ::kill(*stranger, SIGKILL);
    ::waitpid(*stranger, nullptr, 0);
}

TEST_F(ConnectTest, DialogueOnATerminal) {
    // The full dialogue: URL (re-asked until usable), token, name.
    const KelRun full =
        test::RunKelOnPty({"connect"}, RunOptions(), "\nftp://x\n  http://127.0.0.1:1  \n\ntok\nmy-agent\n");
    EXPECT_EQ(full.status, 1);
    const std::string expected =
        "Подключение CLI-агента. Enter оставляет значение в [скобках].\n"
        "1. URL gateway\n   Адрес gateway, не веб-клиента. Локально http://localhost:8090, Docker http://HOST:18090.\n"
        "   URL:    (обязательно)\n"
        "   URL:    URL должен начинаться с http:// или https://\n"
        "   URL: 2. Токен\n"
        "   API-ключ: меню пользователя → API ключи. Без него агент не попадёт в ваш список.\n"
        "   Токен: \n   (обязательно)\n"
        "   Токен: \n"
        "3. Имя агента\n   Как агент называется в интерфейсе.\n   Имя [" +
        DefaultAgentName() +
        "]: "
        "Info: Connecting CLI agent to http://127.0.0.1:1...\n";
    EXPECT_TRUE(full.out.starts_with(expected)) << full.out;
    EXPECT_NE(full.out.find("Error: dial failed to ws://127.0.0.1:1/"), std::string::npos);

    const KelRun named = test::RunKelOnPty({"connect", "--name", ""}, RunOptions(), "http://127.0.0.1:1\ntok\n");
    EXPECT_EQ(named.out.find("Подключение"), std::string::npos);
    EXPECT_NE(named.out.find("   URL: 2. Токен\n"), std::string::npos) << named.out;
    EXPECT_EQ(named.out.find("3. Имя агента"), std::string::npos);

    const KelRun withToken = test::RunKelOnPty({"connect", "--token", "t"}, RunOptions(), "http://127.0.0.1:1\n");
    EXPECT_NE(withToken.out.find("   URL: Info: Connecting"), std::string::npos) << withToken.out;
    EXPECT_EQ(withToken.out.find("Токен"), std::string::npos);

    const KelRun ended = test::RunKelOnPty({"connect"}, RunOptions(), "\x04");
    EXPECT_EQ(ended.status, 1);
    EXPECT_TRUE(ended.out.ends_with("Error: не удалось прочитать ответ: EOF\n")) << ended.out;
    const KelRun endedAtToken = test::RunKelOnPty({"connect", "http://127.0.0.1:1"}, RunOptions(), "\x04");
    EXPECT_EQ(endedAtToken.status, 1);
    EXPECT_TRUE(endedAtToken.out.ends_with("Error: не удалось прочитать токен: EOF\n")) << endedAtToken.out;
}

}  // namespace
}  // namespace kel::agent
