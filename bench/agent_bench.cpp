// Agent benchmarks on loopback, against the test WebSocket application (not the agent's own
// code) and a real `kel connect --foreground` process:
//  1. an idle connected agent: CPU time used and resident memory over a quiet period
//     (goal: under 6 MiB, no measurable CPU besides the metrics frames);
//  2. terminal throughput: a shell prints N bytes; the rate at which the application
//     receives them against the rate at which the same output is read straight from a
//     pseudo-terminal with no network (goal: at least 0.75);
//  3. keystroke round trip: input frame to echoed output frame (goal: median under 2 ms);
//  4. a large export to that agent: its peak resident memory (goal: under three times the
//     decoded size) and its resident memory afterwards (goal: within 32 MiB of idle).
// Usage: kel_agent_bench [MEGABYTES] (default 64, printed in each of 9 rounds); KEL_BENCH_AGENT
// names another kel binary to run as the agent.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "proc_stats.hpp"
#include "support/ws_server.hpp"

using namespace std::chrono;
using namespace std::chrono_literals;
using kel::bench::CpuSecondsOf;
using kel::bench::StatusKiBOf;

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

// The "data" of a terminal_output frame as sent (escapes left as they are), else "".
std::string_view OutputData(std::string_view payload) {
    constexpr std::string_view kStart = R"({"data":")", kEnd = R"(","session_id")";
    const std::size_t end = payload.rfind(kEnd);
    if (!payload.starts_with(kStart) || end == std::string_view::npos) return "";
    return payload.substr(kStart.size(), end - kStart.size());
}

// Counts the terminal output frames of one round, on the application's thread, until the
// end marker has arrived (split between two frames or not).
class OutputWatch {
public:
    // Takes a terminal output frame; leaves any other message to be recorded.
    bool Take(std::string_view payload) {
        if (!payload.ends_with(R"("type":"terminal_output"})")) return false;
        const std::string_view data = OutputData(payload);
        std::lock_guard lock(mu_);
        ++frames_;
        finished_ = finished_ || (tail_ + std::string(data.substr(0, 4))).find("DONE") != std::string::npos ||
                    data.find("DONE") != std::string_view::npos;
        tail_ = data.substr(data.size() > 3 ? data.size() - 3 : 0);
        lastArrival_ = steady_clock::now();
        if (finished_) changed_.notify_all();
        return true;
    }

    // False when no output came for `quiet` before the marker.
    bool WaitForMarker(steady_clock::duration quiet) {
        std::unique_lock lock(mu_);
        lastArrival_ = steady_clock::now();
        while (!finished_) {
            if (steady_clock::now() - lastArrival_ > quiet) return false;
            changed_.wait_for(lock, 1s);
        }
        return true;
    }

    std::size_t Frames() {
        std::lock_guard lock(mu_);
        return frames_;
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::size_t frames_ = 0;
    bool finished_ = false;
    std::string tail_;  // the last bytes of the previous frame's data
    steady_clock::time_point lastArrival_;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

constexpr int kRounds = 9;  // the raw side alone varies by a factor of two between rounds here

}  // namespace

int main(int argc, char** argv) {
    const long long megabytes = argc > 1 ? std::stoll(argv[1]) : 64;
    const long long bytes = megabytes * 1000 * 1000;

    kel::test::WsTestServer server;
    const pid_t agent = ::fork();
    if (agent == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/ws";
        const char* binary = std::getenv("KEL_BENCH_AGENT");  // another kel to compare with
        ::execl(binary != nullptr ? binary : KEL_BINARY, "kel", "connect", url.c_str(), "--token", "t", "--foreground",
                nullptr);
        ::_exit(127);
    }
    if (!server.WaitFor(kel::test::FrameOfType("handshake"), 10s)) {
        std::fprintf(stderr, "agent could not connect\n");
        ::kill(agent, SIGTERM);
        return 1;
    }
    server.SendText(R"({"type":"handshake_ack"})");

    // 1. Idle.
    std::this_thread::sleep_for(2s);
    const double cpuBefore = CpuSecondsOf(agent);
    std::this_thread::sleep_for(20s);
    const double cpuIdle = CpuSecondsOf(agent) - cpuBefore;
    std::size_t metricsFrames = 0;
    for (const auto& message : server.Messages())
        metricsFrames += message.payload.find("\"metrics\"") != std::string::npos;
    const long long idleKiB = StatusKiBOf(agent, "VmRSS");
    std::printf("idle agent over 20 s: CPU %.3f s (%zu metrics frames so far), resident %lld KiB (goal < 6144 KiB)\n",
                cpuIdle, metricsFrames, idleKiB);

    // 2. Throughput, in rounds that alternate the raw terminal and the agent, so both see
    //    the same machine load; the medians are compared.
    server.SendText(R"({"type":"terminal_start","session_id":"bench"})");
    std::this_thread::sleep_for(300ms);
    server.SendText(R"({"type":"terminal_input","session_id":"bench","data":"stty -echo\n"})");
    std::this_thread::sleep_for(300ms);
    std::vector<double> rawTimes, agentTimes, agentCpus, applicationCpus;
    std::size_t frames = 0;
    for (int round = 0; round < kRounds; ++round) {
        rawTimes.push_back(RawSeconds(bytes));
        // The application takes each output frame as it arrives, as the raw reader takes
        // each read: it counts it and looks for the end marker, and keeps nothing.
        OutputWatch watch;
        server.SetConsumer([&watch](std::string_view payload) { return watch.Take(payload); });
        const double agentCpuBefore = CpuSecondsOf(agent);
        const double applicationCpuBefore = CpuSecondsOf(::getpid());
        const auto start = steady_clock::now();
        server.SendText(R"({"type":"terminal_input","session_id":"bench","data":")" + Command(bytes) +
                        R"(; echo; echo DO\"\"NE\n"})");
        const bool finished = watch.WaitForMarker(30s);
        const auto end = steady_clock::now();
        server.SetConsumer({});
        if (!finished) {
            std::fprintf(stderr, "no terminal output for 30 s in round %d after %zu frames\n", round, watch.Frames());
            ::kill(agent, SIGTERM);
            return 1;
        }
        frames = watch.Frames();
        agentTimes.push_back(duration<double>(end - start).count());
        agentCpus.push_back(CpuSecondsOf(agent) - agentCpuBefore);
        applicationCpus.push_back(CpuSecondsOf(::getpid()) - applicationCpuBefore);
        std::printf("  round %d: raw %.2f s, through the agent %.2f s\n", round + 1, rawTimes.back(),
                    agentTimes.back());
    }
    const double raw = Median(rawTimes), agentSeconds = Median(agentTimes);
    std::printf(
        "terminal throughput, %lld MB, median of %d rounds: raw pseudo-terminal %.2f s (%.0f MB/s), through the "
        "agent %.2f s (%.0f MB/s, %zu frames, CPU: agent %.2f s, application %.2f s), ratio %.2f (goal >= 0.75)\n",
        megabytes, kRounds, raw, megabytes / raw, agentSeconds, megabytes / agentSeconds, frames, Median(agentCpus),
        Median(applicationCpus), raw / agentSeconds);

    // 3. Keystroke round trip with the terminal echoing.
    server.SendText(R"({"type":"terminal_input","session_id":"bench","data":"stty echo\n"})");
    std::this_thread::sleep_for(300ms);
    std::size_t seen = server.MessageCount();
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
        seen = server.MessageCount();
    }
    std::sort(trips.begin(), trips.end());
    if (!trips.empty()) {
        std::printf("keystroke round trip over %zu keys: median %.3f ms, p90 %.3f ms (goal: median < 2 ms)\n",
                    trips.size(), trips[trips.size() / 2], trips[trips.size() * 9 / 10]);
    }
    server.SendText(R"({"type":"terminal_stop","session_id":"bench"})");
    std::this_thread::sleep_for(1s);

    // 4. A large export.
    const long long beforeExportKiB = StatusKiBOf(agent, "VmRSS");
    const std::size_t exportBytes = 150u << 20;  // a message of 200 MiB once encoded
    char exportDir[] = "/tmp/kel-bench-export-XXXXXX";
    if (::mkdtemp(exportDir) != nullptr) {
        std::string content = kel::Base64Encode(std::string(exportBytes, 'x'));
        server.SendText(R"({"type":"artifact_export","session_id":"big","filename":"big.bin","path":")" +
                        std::string(exportDir) + R"(","content":")" + content + "\"}");
        content = std::string();
        const bool acked =
            server.WaitFor([](const std::string& p) { return p.find("\"artifact_ack\"") != std::string::npos; }, 120s)
                .has_value();
        std::this_thread::sleep_for(1s);
        const long long decodedKiB = static_cast<long long>(exportBytes >> 10);
        std::printf(
            "export of %zu MiB (%s): peak resident %lld KiB (goal < %lld KiB), resident afterwards %lld KiB, "
            "before %lld KiB (goal: within 32768 KiB of it)\n",
            exportBytes >> 20, acked ? "acknowledged" : "NOT acknowledged", StatusKiBOf(agent, "VmHWM"), 3 * decodedKiB,
            StatusKiBOf(agent, "VmRSS"), beforeExportKiB);
        std::filesystem::remove_all(exportDir);
    }
    ::kill(agent, SIGTERM);
    ::waitpid(agent, nullptr, 0);
    return 0;
}
