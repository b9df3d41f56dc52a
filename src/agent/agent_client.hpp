#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "agent/frames.hpp"
#include "agent/metrics.hpp"
#include "agent/task_counter.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/one_shot.hpp"

namespace kel::agent {

class TerminalManager;
class WsTransport;

struct AgentOptions {
    std::chrono::milliseconds handshakeTimeout{45000};  // the whole opening handshake
    std::chrono::milliseconds metricsInterval{5000};
    Clock* clock = &SystemClock();                  // paces the metrics and the wait for the acknowledgement
    std::chrono::milliseconds pingInterval{30000};  // while the application is silent
};

// The host's one connection to a Tarnwick application: it identifies itself, serves
// terminal and export frames, reports metrics, and ends when the connection ends.
class AgentClient {
public:
    // Touches no network. An empty name becomes "kel-<host name>" (or "kel-agent").
    static std::unique_ptr<AgentClient> NewAgentClient(std::string appURL, std::string agentName, std::string token,
                                                       AgentOptions options = {});
    ~AgentClient();
    AgentClient(const AgentClient&) = delete;
    AgentClient& operator=(const AgentClient&) = delete;

    // Dials, sends the handshake and starts the read and metrics loops; does not wait for
    // the acknowledgement.
    Status Connect();
    // Nothing once the first handshake_ack has arrived; otherwise why not.
    Status WaitReady(std::chrono::milliseconds timeout);
    // Blocks until the connection has ended.
    void Wait();
    // Writes one frame; "not connected" before Connect, else the write's result.
    Status SendFrame(const Frame& frame);

    const std::string& AgentName() const { return agentName_; }
    std::string AgentID() const;
    const TrafficCounters& Traffic() const { return traffic_; }
    const TerminalManager& Terminals() const { return *term_; }

private:
    AgentClient(std::string appURL, std::string agentName, std::string token, AgentOptions options);
    // Terminal output: queued behind earlier frames without waiting for the write; while
    // more follows, the connection is left to take the burst in one go.
    void SendTerminalOutput(const std::string& sessionId, std::string_view data, bool moreFollows);
    void ReadLoop();
    void MetricsLoop();
    void HandleFrame(Frame& frame);
    void HandleArtifactExport(const std::string& sessionId, Frame& frame);

    const std::string appURL_;
    const std::string agentName_;
    const std::string token_;
    const AgentOptions options_;
    mutable std::mutex idMu_;
    std::string agentID_;

    TaskCounter tasks_;
    TrafficCounters traffic_;
    std::mutex wsMu_;  // guards the presence of ws_
    std::unique_ptr<WsTransport> ws_;
    std::unique_ptr<TerminalManager> term_;
    OneShot done_;
    OneShot ready_;
    OneShot settled_;  // fired with either of the two above, for WaitReady
    std::thread reader_;
    std::thread metrics_;
};

// The host's name as the system reports it, or "" when it cannot be read.
std::string HostName();

}  // namespace kel::agent
