#pragma once

#include <optional>
#include <string>

#include "agent/agent_url.hpp"
#include "base/error.hpp"

namespace kel::agent {

struct ProxyEndpoint {
    std::string host;
    std::string port;
    std::string authorization;  // "Basic ..." when the proxy URL carries a user, else empty
    std::string text;           // scheme://host:port, for messages: never the user or password
};

// The HTTP proxy the environment names for this endpoint: HTTPS_PROXY (or https_proxy)
// for wss, HTTP_PROXY (or http_proxy) for ws, unless NO_PROXY (or no_proxy) excludes
// the host. Connections to localhost and loopback addresses never use a proxy.
Result<std::optional<ProxyEndpoint>> ProxyFor(const WsEndpoint& endpoint);

// Whether a NO_PROXY list excludes this host and port.
bool NoProxyExcludes(std::string_view noProxy, std::string_view host, std::string_view port);

}  // namespace kel::agent
