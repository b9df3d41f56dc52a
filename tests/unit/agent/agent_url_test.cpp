#include <gtest/gtest.h>

#include "agent/agent_url.hpp"

namespace kel::agent {
namespace {

TEST(AgentURL, RewriteRules) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://localhost:8090", "ws://localhost:8090/proxy/command-manager/api/v1/cli-agents/ws"},
        {"https://203.0.113.10/", "wss://203.0.113.10/proxy/command-manager/api/v1/cli-agents/ws"},
        {"https://203.0.113.10///", "wss://203.0.113.10/proxy/command-manager/api/v1/cli-agents/ws"},
        {"https://203.0.113.10/api/v1/cli-agents/ws", "wss://203.0.113.10/api/v1/cli-agents/ws"},
        {"http://localhost:8090/ws", "ws://localhost:8090/ws"},
        {"https://example.com/wsgate", "wss://example.com/wsgate"},
        {"https://wss.example.com", "wss://wss.example.com"},  // "//ws" in the host counts too
        {"ws://host:1/x", "ws://host:1/x/proxy/command-manager/api/v1/cli-agents/ws"},
        {"ftp://host", "ftp://host/proxy/command-manager/api/v1/cli-agents/ws"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(RewriteAppURL(in), want) << in;
}

TEST(AgentURL, Parse) {
    auto plain = ParseWsURL("ws://localhost:8090/proxy/x?y=1#frag");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host, "localhost");
    EXPECT_EQ(plain->port, "8090");
    EXPECT_EQ(plain->hostHeader, "localhost:8090");
    EXPECT_EQ(plain->target, "/proxy/x?y=1");
    EXPECT_EQ(plain->text, "ws://localhost:8090/proxy/x?y=1");

    auto secure = ParseWsURL("WSS://[::1]/ws");
    ASSERT_TRUE(secure);
    EXPECT_EQ(secure->scheme, "wss");
    EXPECT_EQ(secure->host, "::1");
    EXPECT_EQ(secure->port, "443");
    EXPECT_EQ(secure->hostHeader, "[::1]");

    EXPECT_EQ(ParseWsURL("ws://host:abc/ws").error().message(),
              "parse \"ws://host:abc/ws\": invalid port \":abc\" after host");
    EXPECT_FALSE(ParseWsURL("ws://bad\nhost/ws"));
    EXPECT_FALSE(ParseWsURL("://nohost"));
}

}  // namespace
}  // namespace kel::agent
