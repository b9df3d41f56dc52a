// The application URL and the proxy variables, as a user or an environment gives them.
#include <cstdlib>

#include "agent/agent_url.hpp"
#include "agent/proxy_env.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kel::agent;
    FuzzedDataProvider input(data, size);
    // The first two strings, up to 80 bytes each, are the proxy and NO_PROXY values; all remaining
    // bytes are the URL.
    const std::string proxy = input.ConsumeRandomLengthString(80);
    const std::string noProxy = input.ConsumeRandomLengthString(80);
    const std::string url = input.ConsumeRemainingBytesAsString();

    const std::string rewritten = RewriteAppURL(url);
    const auto endpoint = ParseWsURL(rewritten);
    if (!endpoint) return 0;
    // Every parsed endpoint has a target beginning with '/'.
    FUZZ_CHECK(!endpoint->target.empty() && endpoint->target.front() == '/');
    // The endpoint's own text parses to the same endpoint.
    const auto again = ParseWsURL(endpoint->text);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->host == endpoint->host && again->port == endpoint->port && again->target == endpoint->target);

    // setenv takes C strings, so a NUL would cut the value short and the environment would differ
    // from the text checked below; such inputs stop here.
    if (proxy.find('\0') != std::string::npos || noProxy.find('\0') != std::string::npos) return 0;
    ::setenv(endpoint->Secure() ? "HTTPS_PROXY" : "HTTP_PROXY", proxy.c_str(), 1);
    ::setenv("NO_PROXY", noProxy.c_str(), 1);
    const auto chosen = ProxyFor(*endpoint);
    // When both layers of the result hold a value, a proxy was chosen: it must have a port, and
    // NO_PROXY must not exclude this host and port.
    if (chosen && *chosen) {
        FUZZ_CHECK(!(*chosen)->port.empty());
        FUZZ_CHECK(!NoProxyExcludes(noProxy, endpoint->host, endpoint->port));
    }
    return 0;
}
