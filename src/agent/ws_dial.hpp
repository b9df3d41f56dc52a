#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>

#include "agent/agent_url.hpp"
#include "agent/proxy_env.hpp"
#include "agent/ws_socket.hpp"
#include "base/error.hpp"

namespace kel::agent {

// Connects (through the proxy when given), completes TLS for wss and the opening
// handshake, all within `timeout`, on the calling thread; the connection it returns is
// bound to `io`. Failures carry the reason only.
Result<std::unique_ptr<AnyWebSocket>> DialWebSocket(asio::io_context& io, const WsEndpoint& endpoint,
                                                    const std::optional<ProxyEndpoint>& proxy,
                                                    std::chrono::milliseconds timeout);

}  // namespace kel::agent
