#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kel::agent {

// Where a WebSocket is dialled.
struct WsEndpoint {
    std::string scheme;      // "ws" or "wss" (anything else fails to dial)
    std::string host;        // without brackets for IPv6
    std::string port;        // explicit, or the scheme's default
    std::string hostHeader;  // host[:port] as written in the URL
    std::string target;      // path and query, at least "/"
    std::string text;        // the normalised URL, as dialled and named in errors
    bool Secure() const { return scheme == "wss"; }
};

// The application URL as the agent dials it: http(s):// becomes ws(s)://, and unless
// the text already names the agent endpoint (ends with "/api/v1/cli-agents/ws" or holds
// "/ws" anywhere) the gateway path is appended after trailing slashes are removed.
std::string RewriteAppURL(std::string_view appURL);

// Parses an absolute URL. Failures carry the reason only; callers add the context.
Result<WsEndpoint> ParseWsURL(std::string_view text);

}  // namespace kel::agent
