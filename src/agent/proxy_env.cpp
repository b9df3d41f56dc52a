#include "agent/proxy_env.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/base64.hpp"
#include "base/line_reader.hpp"
#include "base/strings.hpp"

namespace kel::agent {

namespace {

std::string EnvEither(const char* upper, const char* lowerName) {
    for (const char* name : {upper, lowerName}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "";
}

bool IsLoopback(std::string_view host) {
    if (ToLower(host) == "localhost") return true;
    const std::string text(host);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// Whether `host` (an IP address) lies in the CIDR block `block` ("10.0.0.0/8").
bool InCidr(std::string_view host, std::string_view block) {
    const auto slash = block.find('/');
    const std::string network(block.substr(0, slash));
    const int bits = std::atoi(std::string(block.substr(slash + 1)).c_str());
    in_addr a{}, b{};
    if (::inet_pton(AF_INET, std::string(host).c_str(), &a) == 1 && ::inet_pton(AF_INET, network.c_str(), &b) == 1) {
        if (bits <= 0) return true;
        const std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - bits)) - 1);
        return (ntohl(a.s_addr) & mask) == (ntohl(b.s_addr) & mask);
    }
    in6_addr a6{}, b6{};
    if (::inet_pton(AF_INET6, std::string(host).c_str(), &a6) == 1 &&
        ::inet_pton(AF_INET6, network.c_str(), &b6) == 1) {
        for (int i = 0; i < 16 && bits - i * 8 > 0; ++i) {
            const int take = std::min(8, bits - i * 8);
            const auto mask = static_cast<unsigned char>(0xFF << (8 - take));
            if ((a6.s6_addr[i] & mask) != (b6.s6_addr[i] & mask)) return false;
        }
        return true;
    }
    return false;
}

// "%XX" escapes of a URL's user information decoded; nullopt for a broken escape.
std::optional<std::string> PercentDecode(std::string_view text) {
    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return std::nullopt;
        decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return decoded;
}

// A proxy URL whose user or password holds an unescaped "/", "?", "#" or "@" cannot be
// read safely: its host would be taken from the password. The message never shows them.
Error MalformedProxy(std::string_view why) {
    return Error("malformed proxy URL: " + std::string(why) +
                 " (write \"/\", \"?\", \"#\", \"@\" and \"%\" in the user or password as %2F, %3F, %23, %40 and %25)");
}

Result<ProxyEndpoint> ParseProxy(const std::string& value) {
    const std::string text = value.find("://") == std::string::npos ? "http://" + value : value;
    const auto schemeEnd = text.find("://");
    const std::string scheme = ToLower(text.substr(0, schemeEnd));
    std::string authority = text.substr(schemeEnd + 3);
    const auto authorityEnd = authority.find_first_of("/?#");
    if (authorityEnd != std::string::npos && authority.find('@', authorityEnd) != std::string::npos) {
        return Fail(MalformedProxy("its user or password is not escaped"));
    }
    authority = authority.substr(0, authorityEnd);
    ProxyEndpoint proxy;
    if (const auto at = authority.rfind('@'); at != std::string::npos) {
        const std::string_view userInfo = std::string_view(authority).substr(0, at);
        const auto colon = userInfo.find(':');
        const auto user = PercentDecode(userInfo.substr(0, colon));
        const auto password = colon == std::string_view::npos ? std::optional<std::string>("")
                                                              : PercentDecode(userInfo.substr(colon + 1));
        if (!user || !password) return Fail(MalformedProxy("a broken %-escape in its user or password"));
        proxy.authorization =
            "Basic " + Base64Encode(colon == std::string_view::npos ? *user : *user + ":" + *password);
        authority.erase(0, at + 1);
    }
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        proxy.host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        proxy.port = close != std::string::npos && close + 2 < authority.size() ? authority.substr(close + 2) : "80";
    } else if (const auto colon = authority.rfind(':'); colon != std::string::npos) {
        proxy.host = authority.substr(0, colon);
        proxy.port = authority.substr(colon + 1);
    } else {
        proxy.host = authority;
        proxy.port = "80";
    }
    // Messages name the proxy without its user and password.
    const bool bracketed = proxy.host.find(':') != std::string::npos;
    proxy.text = scheme + "://" + (bracketed ? "[" + proxy.host + "]" : proxy.host) + ":" + proxy.port;
    if (scheme != "http")
        return Fail("proxy " + proxy.text + ": unsupported proxy scheme " + scheme + " (use an http:// proxy)");
    if (proxy.host.empty()) return Fail("proxy " + proxy.text + ": missing host");
    const bool digitsOnly = !proxy.port.empty() && proxy.port.size() <= 5 &&
                            proxy.port.find_first_not_of("0123456789") == std::string::npos;
    const int port = digitsOnly ? std::stoi(proxy.port) : 0;
    if (port < 1 || port > 65535) return Fail(MalformedProxy("its port is not a number from 1 to 65535"));
    return proxy;
}

}  // namespace

bool NoProxyExcludes(std::string_view noProxy, std::string_view hostIn, std::string_view port) {
    const std::string host = ToLower(hostIn);
    std::size_t start = 0;
    while (start <= noProxy.size()) {
        const std::size_t comma = std::min(noProxy.find(',', start), noProxy.size());
        std::string entry = ToLower(TrimSpace(noProxy.substr(start, comma - start)));
        start = comma + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (entry.find('/') != std::string::npos) {
            if (InCidr(host, entry)) return true;
            continue;
        }
        std::string entryPort;
        if (const auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon) {
            entryPort = entry.substr(colon + 1);
            entry.erase(colon);
        }
        if (!entryPort.empty() && entryPort != port) continue;
        if (entry.starts_with("*.")) entry.erase(0, 1);
        if (entry.starts_with(".")) {
            if (host.ends_with(entry)) return true;  // sub-domains only
        } else if (host == entry || host.ends_with("." + entry)) {
            return true;
        }
    }
    return false;
}

Result<std::optional<ProxyEndpoint>> ProxyFor(const WsEndpoint& endpoint) {
    if (IsLoopback(endpoint.host)) return std::optional<ProxyEndpoint>{};
    const std::string proxy =
        endpoint.Secure() ? EnvEither("HTTPS_PROXY", "https_proxy") : EnvEither("HTTP_PROXY", "http_proxy");
    if (proxy.empty()) return std::optional<ProxyEndpoint>{};
    if (NoProxyExcludes(EnvEither("NO_PROXY", "no_proxy"), endpoint.host, endpoint.port)) {
        return std::optional<ProxyEndpoint>{};
    }
    auto parsed = ParseProxy(proxy);
    if (!parsed) return Fail(parsed.error());
    return std::optional<ProxyEndpoint>{*parsed};
}

}  // namespace kel::agent
