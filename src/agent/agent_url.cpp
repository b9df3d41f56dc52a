#include "agent/agent_url.hpp"
#include "base/strings.hpp"

#include <algorithm>
#include <cctype>

#include "base/go_quote.hpp"

namespace kel::agent {

namespace {

constexpr std::string_view kAgentPath = "/proxy/command-manager/api/v1/cli-agents/ws";

bool ValidScheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    return std::all_of(scheme.begin(), scheme.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

}  // namespace

std::string RewriteAppURL(std::string_view appURL) {
    std::string url(appURL);
    if (url.starts_with("http://")) {
        url = "ws://" + url.substr(7);
    } else if (url.starts_with("https://")) {
        url = "wss://" + url.substr(8);
    }
    if (url.ends_with("/api/v1/cli-agents/ws") || url.find("/ws") != std::string::npos) return url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + std::string(kAgentPath);
}

Result<WsEndpoint> ParseWsURL(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return Fail("parse " + GoQuote(text) + ": net/url: invalid control character in URL");
        }
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || !ValidScheme(text.substr(0, colon))) {
        return Fail("parse " + GoQuote(text) + ": missing protocol scheme");
    }
    WsEndpoint endpoint;
    endpoint.scheme = ToLower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return Fail("malformed ws or wss URL");
    rest.remove_prefix(2);

    std::string_view fragmentless = rest.substr(0, rest.find('#'));
    const auto pathStart = fragmentless.find_first_of("/?");
    std::string_view authority = fragmentless.substr(0, pathStart);
    std::string target = pathStart == std::string_view::npos ? "" : std::string(fragmentless.substr(pathStart));
    if (target.empty() || target.front() == '?') target.insert(0, "/");

    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view hostPart = authority;
    std::string_view portPart;
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return Fail("parse " + GoQuote(text) + ": missing ']' in host");
        hostPart = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return Fail("parse " + GoQuote(text) + ": invalid port after host");
            portPart = after.substr(1);
        }
    } else if (const auto portColon = authority.rfind(':'); portColon != std::string_view::npos) {
        hostPart = authority.substr(0, portColon);
        portPart = authority.substr(portColon + 1);
    }
    if (!std::all_of(portPart.begin(), portPart.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return Fail("parse " + GoQuote(text) + ": invalid port " + GoQuote(":" + std::string(portPart)) +
                    " after host");
    }
    endpoint.host = std::string(hostPart);
    endpoint.hostHeader = std::string(authority);
    endpoint.port = !portPart.empty() ? std::string(portPart) : (endpoint.scheme == "wss" ? "443" : "80");
    endpoint.target = target;
    endpoint.text = endpoint.scheme + "://" + std::string(rest.substr(0, rest.find('#')));
    return endpoint;
}

}  // namespace kel::agent
