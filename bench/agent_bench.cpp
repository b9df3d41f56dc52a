// Agent benchmarks on loopback:
//  1. terminal throughput: a shell prints N bytes; the rate at which the application
//     receives them against the rate at which the same output is read straight from a
//     pseudo-terminal with no network (goal: at least half);
//  2. keystroke round trip: input frame to echoed output frame (goal: median under 2 ms);
//  3. an idle connected agent (`kel connect --foreground`, a process of its own): CPU time
//     used and resident memory over a quiet period (goal: under 8 MiB, no measurable CPU
//     between metrics frames);
//  4. a large export to that agent: its peak resident memory (goal: under three times the
//     decoded size) and its resident memory afterwards (goal: within 32 MiB of idle).
// Usage: kel_agent_bench [MEGABYTES] (default 200)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"

#include "agent/agent_client.hpp"
#include "support/ws_server.hpp"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

std::string Command(long long bytes) {
    return "yes 0123456789abcdefghijklmnopqrstuvwxyz | head -c " + std::to_string(bytes);
}

// Reads the command's output from a pseudo-terminal in 2048-byte reads, no network.
double RawSeconds(long long bytes) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    const std::string slave = ::ptsname(master);
    const auto start = steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int fd = ::open(slave.c_str(), O_RDWR);
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl("/bin/sh", "sh", "-c", Command(bytes).c_str(), nullptr);
        ::_exit(127);
    }
    char buffer[2048];
    long long total = 0;
    while (true) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        total += got;
    }
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    return duration<double>(steady_clock::now() - start).count();
}

// A "Vm…:" figure of /proc/<pid>/status in KiB: VmRSS now, VmHWM the peak.
long long StatusKiBOf(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
    }
    return 0;
}

// User and system CPU seconds of a process, from /proc/<pid>/stat.
double CpuSecondsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    const long long megabytes = argc > 1 ? std::stoll(argv[1]) : 200;
    const long long bytes = megabytes * 1000 * 1000;

    kel::test::WsTestServer server;
    auto client = kel::agent::AgentClient::NewAgentClient(server.URL() + "/ws", "bench", "");
    if (!client->Connect() || !server.WaitForClient()) {
        std::fprintf(stderr, "agent could not connect\n");
        return 1;
    }

    // 1. Throughput.
    server.SendText(R"({"type":"terminal_start","session_id":"bench"})");
    std::this_thread::sleep_for(300ms);
    std::size_t seen = server.Messages().size();
    const auto start = steady_clock::now();
    server.SendText(R"({"type":"terminal_input","session_id":"bench","data":"stty -echo; )" + Command(bytes) +
                    R"(; echo; echo DO\"\"NE\n"})");
    long long received = 0;
    bool finished = false;
    while (!finished) {
        std::this_thread::sleep_for(20ms);
        for (const auto& message : server.MessagesFrom(seen)) {
            ++seen;
            received += static_cast<long long>(message.payload.size());
            if (message.payload.find("DONE") != std::string::npos) finished = true;
        }
    }
    const double agentSeconds = duration<double>(steady_clock::now() - start).count();
    const double raw = RawSeconds(bytes);
    std::printf(
        "terminal throughput, %lld MB: raw pseudo-terminal %.2f s (%.0f MB/s), through the agent %.2f s "
        "(%.0f MB/s), ratio %.2f (goal >= 0.50)\n",
        megabytes, raw, megabytes / raw, agentSeconds, megabytes / agentSeconds, raw / agentSeconds);

    // 2. Keystroke round trip with the terminal echoing.
    server.SendText(R"({"type":"terminal_input","session_id":"bench","data":"stty echo\n"})");
    std::this_thread::sleep_for(300ms);
    seen = server.Messages().size();
    std::vector<double> trips;
    for (int i = 0; i < 300; ++i) {
        const auto sent = steady_clock::now();
        server.SendText(R"({"type":"terminal_input","session_id":"bench","data":"x"})");
        // The shell's line editor may wrap the line, so the echo is any output holding the key.
        auto echoed = server.WaitFor(
            [](const std::string& p) {
                const auto frame = nlohmann::json::parse(p, nullptr, false);
                return frame.is_object() && frame.value("type", "") == "terminal_output" &&
                       frame.value("data", "").find('x') != std::string::npos;
            },
            2s, seen);
        if (!echoed) break;
        trips.push_back(duration<double, std::milli>(steady_clock::now() - sent).count());
        seen = server.Messages().size();
    }
    std::sort(trips.begin(), trips.end());
    if (!trips.empty()) {
        std::printf("keystroke round trip over %zu keys: median %.3f ms, p90 %.3f ms (goal: median < 2 ms)\n",
                    trips.size(), trips[trips.size() / 2], trips[trips.size() * 9 / 10]);
    }

    server.SendText(R"({"type":"terminal_stop","session_id":"bench"})");
    client.reset();

    // 3. A real idle agent process.
    kel::test::WsTestServer idleServer;
    const pid_t agent = ::fork();
    if (agent == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        const std::string url = "http://127.0.0.1:" + std::to_string(idleServer.port()) + "/ws";
        ::execl(KEL_BINARY, "kel", "connect", url.c_str(), "--token", "t", "--foreground", nullptr);
        ::_exit(127);
    }
    if (idleServer.WaitFor(kel::test::FrameOfType("handshake"), 10s))
        idleServer.SendText(R"({"type":"handshake_ack"})");
    std::this_thread::sleep_for(2s);
    const double cpuBefore = CpuSecondsOf(agent);
    std::this_thread::sleep_for(20s);
    const double cpuIdle = CpuSecondsOf(agent) - cpuBefore;
    std::size_t metricsFrames = 0;
    for (const auto& message : idleServer.Messages())
        metricsFrames += message.payload.find("\"metrics\"") != std::string::npos;
    std::printf("idle agent over 20 s: CPU %.3f s (%zu metrics frames so far), resident %lld KiB (goal < 8192 KiB)\n",
                cpuIdle, metricsFrames, StatusKiBOf(agent, "VmRSS"));

    // 4. A large export.
    const long long idleKiB = StatusKiBOf(agent, "VmRSS");
    const std::size_t exportBytes = 150u << 20;  // a message of 200 MiB once encoded
    char exportDir[] = "/tmp/kel-bench-export-XXXXXX";
    if (::mkdtemp(exportDir) != nullptr) {
        std::string content = kel::Base64Encode(std::string(exportBytes, 'x'));
        idleServer.SendText(R"({"type":"artifact_export","session_id":"big","filename":"big.bin","path":")" +
                            std::string(exportDir) + R"(","content":")" + content + "\"}");
        content = std::string();
        const bool acked =
            idleServer
                .WaitFor([](const std::string& p) { return p.find("\"artifact_ack\"") != std::string::npos; }, 120s)
                .has_value();
        std::this_thread::sleep_for(1s);
        const long long decodedKiB = static_cast<long long>(exportBytes >> 10);
        std::printf(
            "export of %zu MiB (%s): peak resident %lld KiB (goal < %lld KiB), resident afterwards %lld KiB, "
            "idle %lld KiB (goal: within 32768 KiB of idle)\n",
            exportBytes >> 20, acked ? "acknowledged" : "NOT acknowledged", StatusKiBOf(agent, "VmHWM"), 3 * decodedKiB,
            StatusKiBOf(agent, "VmRSS"), idleKiB);
        std::filesystem::remove_all(exportDir);
    }
    ::kill(agent, SIGTERM);
    ::waitpid(agent, nullptr, 0);
    return 0;
}
