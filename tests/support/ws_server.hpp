#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::test {

struct WsMessage {
    std::string payload;
    bool binary = false;
};

struct TlsFiles {
    std::string certificate;  // PEM, the server's chain
    std::string key;          // PEM
};

// A loopback WebSocket server standing in for the application: it accepts one client at
// a time (plain or TLS), records every message it receives and sends whatever the test
// asks. In silent mode it accepts TCP connections and never answers the upgrade.
class WsTestServer {
public:
    enum class Mode { Plain, Tls, Silent };

    explicit WsTestServer(Mode mode = Mode::Plain, TlsFiles tls = {});
    ~WsTestServer();
    WsTestServer(const WsTestServer&) = delete;
    WsTestServer& operator=(const WsTestServer&) = delete;

    int port() const;
    // "ws://127.0.0.1:<port>" or "wss://..." with the given host name.
    std::string URL(const std::string& host = "127.0.0.1") const;

    bool WaitForClient(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The target and headers of the client's upgrade request.
    std::string RequestTarget() const;
    std::vector<std::string> RequestHeaderNames() const;

    std::vector<WsMessage> Messages() const;
    std::size_t MessageCount() const;
    // The first received message (from index `from` on) whose payload parses as a JSON
    // object satisfying `match`; waits for it.
    std::optional<WsMessage> WaitFor(const std::function<bool(const std::string&)>& match,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                     std::size_t from = 0);
    // Waits until the client has gone (its connection closed).
    bool WaitForDisconnect(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    void SendText(const std::string& payload);
    void SendBinary(const std::string& payload);
    // A close frame, as a well-behaved server ends a session.
    void Close();
    // Writes the first `bytes` of a frame header and payload, then drops the connection.
    void DropMidFrame();
    // Pings received (each answered while the server still reads).
    std::size_t PingsReceived() const;
    // Stops reading and answering, the connection left open: a peer that has died
    // behind a silent network path.
    void GoDeaf();
    // Stops reading after the message being read, the connection left open, so the client's
    // writes back up; ResumeReading reads on.
    void PauseReading();
    void ResumeReading();
    // Called on the server's thread with each message received from then on; a message it
    // returns true for is taken by it and not recorded (a bench's stream of output frames,
    // which would otherwise be stored and copied). An empty function records them all again.
    void SetConsumer(std::function<bool(std::string_view payload)> consume);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A type test for received frames: the payload holds "type":"<type>".
std::function<bool(const std::string&)> FrameOfType(const std::string& type);

}  // namespace kel::test
