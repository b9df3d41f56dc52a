#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent_url.hpp"
#include "agent/proxy_env.hpp"
#include "base/error.hpp"

namespace kel::agent {

// One client WebSocket. Every operation on the connection runs on the transport's own
// event-loop thread (reading may itself write a pong or a close echo, so reads and
// writes must never run on two threads); other threads hand work to it and wait.
// At most one Read and any number of Sends may be waiting at a time.
class WsTransport {
public:
    // Connects (through the proxy when given), completes TLS for wss and the opening
    // handshake, all within `timeout`. Once nothing has arrived for `pingInterval` the
    // peer is pinged (again every half interval while it stays silent); after two
    // intervals of silence the connection is closed, noticed at most a sixth of an
    // interval late, so a dead peer or path ends the connection (within 65 s at the
    // 30-second interval) instead of leaving it open forever.
    static Result<std::unique_ptr<WsTransport>> Dial(const WsEndpoint& endpoint,
                                                     const std::optional<ProxyEndpoint>& proxy,
                                                     std::chrono::milliseconds timeout,
                                                     std::chrono::milliseconds pingInterval);
    ~WsTransport();
    WsTransport(const WsTransport&) = delete;
    WsTransport& operator=(const WsTransport&) = delete;

    // Writes one text message; returns once it is written (or failed).
    Status Send(std::string payload);
    // Queues one text message without waiting for it to be written, for a stream of
    // frames whose results nobody reads (terminal output). Once kMaxQueuedBytes are queued
    // it waits until half of them are written, so a slow connection slows the sender down
    // instead of filling memory. Messages keep their order with those of Send.
    // With `moreFollows` the sender promises another message straight away: the
    // connection's thread is left asleep until a message comes without it (or
    // kWakeAfterBytes have gathered), so a burst costs one wake-up, not one per message.
    void SendQueued(std::string payload, bool moreFollows = false);
    static constexpr std::size_t kMaxQueuedBytes = 1 << 20;
    static constexpr std::size_t kWakeAfterBytes = 32 << 10;
    // The next message's payload, text or binary alike; fails once the connection ends.
    Result<std::string> Read();
    // Closes the network connection without a close frame; pending and later
    // operations fail.
    void CloseTransport();

    struct Impl;

private:
    explicit WsTransport(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kel::agent
