#include "agent/agent_client.hpp"

#include <malloc.h>
#include <unistd.h>

#include "agent/agent_id.hpp"
#include "agent/agent_url.hpp"
#include "agent/artifact_export.hpp"
#include "agent/proxy_env.hpp"
#include "agent/terminal_manager.hpp"
#include "agent/ws_transport.hpp"

namespace kel::agent {

namespace {

constexpr std::size_t kTrimAfterBytes = 4 << 20;

// "cols" and "rows" of a terminal frame: both JSON integers from 1 to 10000, else nothing.
std::optional<WindowSize> WindowSizeIn(const Frame& frame) {
    const auto cells = [&](const char* key) -> std::optional<int> {
        const auto found = frame.find(key);
        if (found == frame.end() || !found->is_number_integer()) return std::nullopt;
        if (found->is_number_unsigned()) {
            const auto value = found->get<std::uint64_t>();
            if (value < 1 || value > WindowSize::kLargest) return std::nullopt;
            return static_cast<int>(value);
        }
        const auto value = found->get<std::int64_t>();
        if (value < 1 || value > WindowSize::kLargest) return std::nullopt;
        return static_cast<int>(value);
    };
    const auto cols = cells("cols");
    const auto rows = cells("rows");
    if (!cols || !rows) return std::nullopt;
    return WindowSize{*cols, *rows};
}

}  // namespace

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

std::unique_ptr<AgentClient> AgentClient::NewAgentClient(std::string appURL, std::string agentName, std::string token,
                                                         AgentOptions options) {
    if (agentName.empty()) {
        const std::string host = HostName();
        agentName = "kel-" + (host.empty() ? std::string("agent") : host);
    }
    return std::unique_ptr<AgentClient>(
        new AgentClient(std::move(appURL), std::move(agentName), std::move(token), options));
}

AgentClient::AgentClient(std::string appURL, std::string agentName, std::string token, AgentOptions options)
    : appURL_(std::move(appURL)),
      agentName_(std::move(agentName)),
      token_(std::move(token)),
      options_(options),
      agentID_(LoadAgentIDLocally()) {
    term_ = std::make_unique<TerminalManager>(
        [this](const std::string& sessionId, std::string_view data, bool moreFollows) {
            SendTerminalOutput(sessionId, data, moreFollows);
        },
        tasks_, true,
        [this](const std::string& sessionId, int exitCode) {
            (void)SendFrame(Frame{{"type", "terminal_exit"}, {"session_id", sessionId}, {"exit_code", exitCode}});
        });
}

AgentClient::~AgentClient() {
    {
        std::lock_guard lock(wsMu_);
        if (ws_) ws_->CloseTransport();
    }
    done_.Fire();  // releases the metrics loop when the read loop never started
    settled_.Fire();
    if (reader_.joinable()) reader_.join();
    if (metrics_.joinable()) metrics_.join();
    term_.reset();  // its readers may still be sending; the closed connection refuses at once
    std::lock_guard lock(wsMu_);
    if (ws_) tasks_.End();
    ws_.reset();
}

std::string AgentClient::AgentID() const {
    std::lock_guard lock(idMu_);
    return agentID_;
}

Status AgentClient::Connect() {
    const std::string url = RewriteAppURL(appURL_);
    auto endpoint = ParseWsURL(url);
    if (!endpoint) return Fail(endpoint.error().Wrap("invalid app URL"));
    const std::string dialFailure = "dial failed to " + endpoint->text;
    auto proxy = ProxyFor(*endpoint);
    if (!proxy) return Fail(proxy.error().Wrap(dialFailure));
    auto transport = WsTransport::Dial(*endpoint, *proxy, options_.handshakeTimeout, options_.pingInterval);
    if (!transport) return Fail(transport.error().Wrap(dialFailure));
    {
        std::lock_guard lock(wsMu_);
        ws_ = std::move(*transport);
    }
    tasks_.Begin();  // the connection's own event loop
    (void)SendFrame(Frame{{"type", "handshake"},
                          {"name", agentName_},
                          {"hostname", HostName()},
                          {"os", "linux"},
                          {"arch", "amd64"},
                          {"token", token_},
                          {"agent_id", AgentID()}});
    metrics_ = std::thread([this] { MetricsLoop(); });
    reader_ = std::thread([this] { ReadLoop(); });
    return {};
}

Status AgentClient::WaitReady(std::chrono::milliseconds timeout) {
    Clock& clock = *options_.clock;
    clock.WaitUntil(settled_, clock.Now() + timeout);
    if (ready_.Fired()) return {};
    if (done_.Fired()) return Fail("connection closed before handshake");
    return Fail("timed out waiting for handshake");
}

void AgentClient::Wait() { done_.Wait(); }

Status AgentClient::SendFrame(const Frame& frame) {
    WsTransport* ws = nullptr;
    {
        std::lock_guard lock(wsMu_);
        ws = ws_.get();
    }
    if (ws == nullptr) return Fail("not connected");
    std::string payload = EncodeFrame(frame);
    traffic_.sent += payload.size();
    return ws->Send(std::move(payload));
}

void AgentClient::SendTerminalOutput(const std::string& sessionId, std::string_view data, bool moreFollows) {
    WsTransport* ws = nullptr;
    {
        std::lock_guard lock(wsMu_);
        ws = ws_.get();
    }
    if (ws == nullptr) return;
    std::string payload = EncodeTerminalOutput(sessionId, data);
    traffic_.sent += payload.size();
    ws->SendQueued(std::move(payload), moreFollows);
}

void AgentClient::ReadLoop() {
    TaskCounter::Scope task(tasks_);
    for (;;) {
        auto message = ws_->Read();
        if (!message) break;
        const std::size_t size = message->size();
        traffic_.received += size;
        Frame frame = ParseFrame(std::move(*message));
        if (frame.is_object()) HandleFrame(frame);
        // A large frame's memory is free now; hand it back rather than keep the peak.
        if (size >= kTrimAfterBytes) {
            frame = Frame();
            ::malloc_trim(0);
        }
    }
    done_.Fire();
    settled_.Fire();
    ws_->CloseTransport();
}

void AgentClient::HandleFrame(Frame& frame) {
    const auto type = frame.find("type");
    if (type == frame.end() || !type->is_string()) return;
    const std::string& kind = type->get_ref<const std::string&>();
    const std::string sessionId = FrameText(frame, "session_id");
    if (kind == "handshake_ack") {
        const auto id = frame.find("agent_id");
        if (id != frame.end() && id->is_string()) {
            {
                std::lock_guard lock(idMu_);
                agentID_ = id->get<std::string>();
            }
            SaveAgentIDLocally(id->get<std::string>());
        }
        ready_.Fire();
        settled_.Fire();
    } else if (kind == "terminal_start") {
        (void)term_->StartSession(sessionId, WindowSizeIn(frame).value_or(WindowSize{}));
    } else if (kind == "terminal_resize") {
        if (const auto size = WindowSizeIn(frame)) term_->ResizeSession(sessionId, *size);
    } else if (kind == "terminal_input") {
        const auto data = frame.find("data");
        if (data != frame.end() && data->is_string()) term_->WriteInput(sessionId, data->get_ref<const std::string&>());
    } else if (kind == "terminal_stop") {
        term_->StopSession(sessionId);
    } else if (kind == "artifact_export") {
        HandleArtifactExport(sessionId, frame);
    }
}

void AgentClient::HandleArtifactExport(const std::string& sessionId, Frame& frame) {
    const bool success = ExportArtifact(frame);
    (void)SendFrame(Frame{{"type", "artifact_ack"}, {"session_id", sessionId}, {"success", success}});
}

void AgentClient::MetricsLoop() {
    TaskCounter::Scope task(tasks_);
    Clock& clock = *options_.clock;
    auto next = clock.Now() + options_.metricsInterval;
    while (!clock.WaitUntil(done_, next)) {
        const SystemMetrics sample = CollectMetrics(tasks_.Live(), traffic_);
        (void)SendFrame(Frame{{"type", "metrics"}, {"data", sample.ToJSON()}});
        next += options_.metricsInterval;
    }
}

}  // namespace kel::agent
