#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "agent/proxy_env.hpp"
#include "base/base64.hpp"
#include "support/restore_env.hpp"

namespace kel::agent {
namespace {

TEST(Proxy, NoProxyRules) {
    const std::vector<std::tuple<std::string, std::string, std::string, bool>> cases = {
        {"*", "anything.example", "443", true},
        {"example.com", "example.com", "443", true},
        {"example.com", "app.example.com", "443", true},
        {".example.com", "example.com", "443", false},
        {".example.com", "app.example.com", "443", true},
        {"*.example.com", "app.example.com", "443", true},
        {"example.com:8443", "example.com", "443", false},
        {"example.com:443", "example.com", "443", true},
        {"10.0.0.0/8", "10.1.2.3", "80", true},
        {"10.0.0.0/8", "11.1.2.3", "80", false},
        {"other.org, Example.COM ", "example.com", "80", true},
        {"notexample.com", "example.com", "80", false},
        {"", "example.com", "80", false},
    };
    for (const auto& [list, host, port, excluded] : cases) {
        EXPECT_EQ(NoProxyExcludes(list, host, port), excluded) << list << " / " << host;
    }
}

// Every proxy variable unset for the test and put back afterwards, so no later test in the
// same process dials through a proxy this one set.
class ProxyVariablesUnset {
public:
    ProxyVariablesUnset() {
        for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
            saved_.push_back(std::make_unique<test::RestoreEnvOnExit>(name));
            ::unsetenv(name);
        }
    }

private:
    std::vector<std::unique_ptr<test::RestoreEnvOnExit>> saved_;
};

// The user information is sent decoded; a URL that cannot be read safely is refused and
// the refusal never shows the password.
TEST(Proxy, CredentialsAreDecodedAndMalformedURLsRefused) {
    const ProxyVariablesUnset unset;
    const WsEndpoint plain = *ParseWsURL("ws://app.example.com/ws");
    struct Case {
        std::string proxy;
        std::string authorization;  // empty: refused
        std::string host;
    };
    for (const Case& c : std::vector<Case>{
             {"http://alice:p%40ss%2Fword@proxy.local:3128", "Basic " + Base64Encode("alice:p@ss/word"), "proxy.local"},
             {"http://al%69ce:p%2fw@proxy.local:3128/", "Basic " + Base64Encode("alice:p/w"), "proxy.local"},
             {"http://alice@proxy.local:3128", "Basic " + Base64Encode("alice"), "proxy.local"},
             {"http://alice:@proxy.local:3128", "Basic " + Base64Encode("alice:"), "proxy.local"},
             {"http://alice:pa/ss@proxy.local:3128", "", ""},
             {"http://alice:pa#ss@proxy.local:3128", "", ""},
             {"http://alice:pa?ss@proxy.local:3128", "", ""},
             {"http://alice:p%zzss@proxy.local:3128", "", ""},
             {"http://alice:pass%@proxy.local:3128", "", ""},
             {"http://proxy.local:http", "", ""},
             {"http://proxy.local:99999", "", ""},
         }) {
        SCOPED_TRACE(c.proxy);
        ::setenv("HTTP_PROXY", c.proxy.c_str(), 1);
        auto proxy = ProxyFor(plain);
        if (c.authorization.empty()) {
            ASSERT_FALSE(proxy);
            EXPECT_TRUE(proxy.error().message().starts_with("malformed proxy URL: ")) << proxy.error().message();
            EXPECT_EQ(proxy.error().message().find("alice"), std::string::npos) << "no user information shown";
            continue;
        }
        ASSERT_TRUE(proxy && proxy->has_value()) << (proxy ? "" : proxy.error().message());
        EXPECT_EQ((*proxy)->authorization, c.authorization);
        EXPECT_EQ((*proxy)->host, c.host);
        EXPECT_EQ((*proxy)->port, "3128");
    }
}

TEST(Proxy, ChosenFromTheEnvironmentByScheme) {
    const ProxyVariablesUnset unset;
    const WsEndpoint plain = *ParseWsURL("ws://app.example.com/ws");
    const WsEndpoint secure = *ParseWsURL("wss://app.example.com/ws");
    EXPECT_FALSE(ProxyFor(plain)->has_value());

    ::setenv("http_proxy", "http://user:pass@proxy.local:3128", 1);
    ::setenv("HTTPS_PROXY", "proxy2.local:8080", 1);
    auto forPlain = ProxyFor(plain);
    ASSERT_TRUE(forPlain && forPlain->has_value());
    EXPECT_EQ((*forPlain)->host, "proxy.local");
    EXPECT_EQ((*forPlain)->port, "3128");
    EXPECT_EQ((*forPlain)->authorization, "Basic dXNlcjpwYXNz");
    EXPECT_EQ((*forPlain)->text, "http://proxy.local:3128") << "messages never carry the password";
    auto forSecure = ProxyFor(secure);
    ASSERT_TRUE(forSecure && forSecure->has_value());
    EXPECT_EQ((*forSecure)->host, "proxy2.local");
    EXPECT_EQ((*forSecure)->port, "8080");

    EXPECT_FALSE(ProxyFor(*ParseWsURL("ws://localhost:1/ws"))->has_value());
    EXPECT_FALSE(ProxyFor(*ParseWsURL("ws://127.0.0.1:1/ws"))->has_value());
    ::setenv("no_proxy", "example.com", 1);
    EXPECT_FALSE(ProxyFor(secure)->has_value());
    ::setenv("no_proxy", "", 1);
    ::setenv("HTTPS_PROXY", "socks5://user:s3cret@proxy:1080", 1);
    auto unsupported = ProxyFor(secure);
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error().message(),
              "proxy socks5://proxy:1080: unsupported proxy scheme socks5 (use an http:// proxy)");
    ::setenv("HTTPS_PROXY", "http://user:s3cret@[::1]:3128/", 1);
    EXPECT_EQ((*ProxyFor(secure))->text, "http://[::1]:3128");
}

}  // namespace
}  // namespace kel::agent
