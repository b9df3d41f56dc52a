// The agent side of bench/soak.sh: a real `kel connect --foreground` serving several busy
// terminal sessions for MINUTES, each printing without pause, typed into every second and
// replaced by a new session every half minute. Samples the agent's resident memory and open
// descriptors every 10 s after a minute's warm-up; prints them and exits 1 when memory grew
// by more than 2 MiB or descriptors grew.
// Usage: kel_agent_soak MINUTES [SESSIONS] (default 4 sessions); KEL_BENCH_AGENT names the kel
// binary to run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "proc_stats.hpp"
#include "support/ws_server.hpp"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Session ids are "s" followed by the number, so id 3 becomes "s3"; the text goes into the data
// field as given, so callers pass it already escaped for JSON, as the "\\n" below, which reaches
// the JSON as backslash-n and reads as a newline.
std::string Start(int id) { return R"({"type":"terminal_start","session_id":"s)" + std::to_string(id) + "\"}"; }
std::string Input(int id, const std::string& text) {
    return R"({"type":"terminal_input","session_id":"s)" + std::to_string(id) + R"(","data":")" + text + "\"}";
}
std::string Stop(int id) { return R"({"type":"terminal_stop","session_id":"s)" + std::to_string(id) + "\"}"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kel_agent_soak MINUTES [SESSIONS]\n");
        return 2;
    }
    // MINUTES may be fractional: 1.5 becomes 90 s; duration_cast truncates, so anything under one
    // second gives a zero length and the loop never runs.
    const auto length = duration_cast<seconds>(duration<double, std::ratio<60>>(std::stod(argv[1])));
    const int sessions = argc > 2 ? std::stoi(argv[2]) : 4;

    kel::test::WsTestServer server;
    std::atomic<long long> outputFrames{0};
    // Returning true takes the frame, so output and metrics frames are counted or dropped rather
    // than left to be recorded for the whole run; the counter is atomic because this runs on the
    // server's thread while main reads it.
    server.SetConsumer([&](std::string_view payload) {
        const bool output = payload.find(R"("type":"terminal_output")") != std::string_view::npos;
        outputFrames += output;
        return output || payload.find(R"("type":"metrics")") != std::string_view::npos;
    });
    // The child runs the agent; its output is not redirected here, unlike in the benchmark.
    const pid_t agent = ::fork();
    if (agent == 0) {
        const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/ws";
        const char* binary = std::getenv("KEL_BENCH_AGENT");  // a copy a rebuild cannot replace
        ::execl(binary != nullptr ? binary : KEL_BINARY, "kel", "connect", url.c_str(), "--token", "t", "--foreground",
                nullptr);
        ::_exit(127);
    }
    // With no handshake within 10 s the agent is stopped and the run fails.
    if (!server.WaitFor(kel::test::FrameOfType("handshake"), 10s)) {
        std::fprintf(stderr, "agent could not connect\n");
        ::kill(agent, SIGTERM);
        return 1;
    }
    server.SendText(R"({"type":"handshake_ack"})");

    int next = 0;
    std::vector<int> live;
    // Ids are never reused, so next ends as the number of sessions served; the 100 ms pause comes
    // before the first input, and that input loops printing 1 to 300 every 50 ms.
    const auto open = [&] {
        const int id = next++;
        server.SendText(Start(id));
        std::this_thread::sleep_for(100ms);
        server.SendText(Input(id, "while :; do seq 1 300; sleep 0.05; done\\n"));
        live.push_back(id);
    };
    for (int i = 0; i < sessions; ++i) open();

    const auto begin = steady_clock::now();
    long long baseKiB = -1, lastKiB = 0, peakKiB = 0;
    int baseFds = -1, lastFds = 0, peakFds = 0;
    // A tick is about one second, but each one also spends time sending, so tick numbers fall
    // slowly behind elapsed time.
    for (int tick = 1; steady_clock::now() - begin < length; ++tick) {
        std::this_thread::sleep_for(1s);
        for (const int id : live) server.SendText(Input(id, "x"));
        // Every 30 ticks the oldest session is stopped and a new one opened; with 4 sessions, ids
        // 0 to 3 become 1 to 4.
        if (tick % 30 == 0) {
            server.SendText(Stop(live.front()));
            live.erase(live.begin());
            open();
        }
        // Samples are taken every 10th tick and only after 60 s; the first one becomes the
        // baseline.
        if (tick % 10 != 0 || steady_clock::now() - begin < 60s) continue;
        lastKiB = kel::bench::StatusKiBOf(agent, "VmRSS");
        lastFds = kel::bench::OpenDescriptorsOf(agent);
        if (baseKiB < 0) baseKiB = lastKiB, baseFds = lastFds;
        peakKiB = std::max(peakKiB, lastKiB);
        peakFds = std::max(peakFds, lastFds);
        std::printf("%5llds resident %lld KiB, %d descriptors, %lld output frames\n",
                    static_cast<long long>(duration_cast<seconds>(steady_clock::now() - begin).count()), lastKiB,
                    lastFds, outputFrames.load());
        std::fflush(stdout);
    }
    for (const int id : live) server.SendText(Stop(id));
    std::this_thread::sleep_for(1s);
    // WNOHANG returns 0 while the child is still running, so this is checked before SIGTERM to
    // tell a dead agent from a live one.
    const bool alive = ::waitpid(agent, nullptr, WNOHANG) == 0;
    ::kill(agent, SIGTERM);
    ::waitpid(agent, nullptr, 0);

    // Growth runs from the first sample to the last, ignoring the peak: 5000 to 6500 KiB gives
    // 1500 and passes.
    const long long growth = lastKiB - baseKiB;
    std::printf(
        "agent: resident %lld -> %lld KiB (peak %lld, growth %lld KiB, goal <= 2048), descriptors %d -> %d "
        "(peak %d), %d sessions served, %lld output frames\n",
        baseKiB, lastKiB, peakKiB, growth, baseFds, lastFds, peakFds, next, outputFrames.load());
    // baseKiB stays -1 when no sample was taken, that is, when the run lasted a minute or less.
    if (!alive || baseKiB < 0) {
        std::printf("agent: %s\n", alive ? "run too short to measure (needs over a minute)" : "the agent died");
        return 1;
    }
    // Descriptors pass only if the last count is not above the baseline.
    return growth <= 2048 && lastFds <= baseFds ? 0 : 1;
}
