// The agent's pure pieces: URL rules, proxy choice, frame bytes, Base64, the UTF-8 carry,
// metric formulas.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "agent/agent_url.hpp"
#include "agent/frames.hpp"
#include "agent/metrics.hpp"
#include "agent/proxy_env.hpp"
#include "agent/utf8_carry.hpp"
#include "base/base64.hpp"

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

TEST(Proxy, ChosenFromTheEnvironmentByScheme) {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
        ::unsetenv(name);
    }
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

TEST(Frames, EncodedExactly) {
    const Frame handshake{{"type", "handshake"}, {"name", "kel-host"}, {"hostname", "host"}, {"os", "linux"},
                          {"arch", "amd64"},     {"token", ""},        {"agent_id", ""}};
    EXPECT_EQ(
        EncodeFrame(handshake),
        R"({"agent_id":"","arch":"amd64","hostname":"host","name":"kel-host","os":"linux","token":"","type":"handshake"})");
    const Frame output{{"type", "terminal_output"}, {"session_id", "s<1>"}, {"data", "a&b\xe2\x80\xa8\xff\n"}};
    EXPECT_EQ(EncodeFrame(output),
              R"({"data":"a\u0026b\u2028\ufffd\n","session_id":"s\u003c1\u003e","type":"terminal_output"})");
    SystemMetrics metrics;
    metrics.cpuPercent = 9;
    metrics.memoryPercent = 12.5;
    metrics.memoryUsedMB = 3;
    metrics.memoryTotalMB = 1024;
    metrics.diskPercent = 1e-7;
    metrics.goroutines = 3;
    EXPECT_EQ(EncodeFrame(Frame{{"type", "metrics"}, {"data", metrics.ToJSON()}}),
              R"({"data":{"cpu_percent":9,"memory_percent":12.5,"memory_used_mb":3,"memory_total_mb":1024,)"
              R"("disk_percent":1e-7,"disk_used_gb":0,"disk_total_gb":0,"network_rx_kb":0,"network_tx_kb":0,)"
              R"("uptime_seconds":0,"goroutines":3},"type":"metrics"})");
}

TEST(Base64, StrictStandardDecoding) {
    EXPECT_EQ(Base64Encode("hello"), "aGVsbG8=");
    EXPECT_EQ(*Base64Decode("aGVsbG8="), "hello");
    EXPECT_EQ(*Base64Decode("aGVs\r\nbG8="), "hello");
    EXPECT_EQ(*Base64Decode(""), "");
    for (const char* bad : {"aGVsbG8", "aGVsbG8*", "a===", "aGVs=G8=", "aGVsbG8-", "aGVsbG8_"}) {
        EXPECT_FALSE(Base64Decode(bad)) << bad;
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(*Base64Decode(Base64Encode(all)), all);
}

TEST(Base64, InPlaceDecodingMatchesCopyingDecoding) {
    std::string all;
    for (int i = 0; i < 3000; ++i) all.push_back(static_cast<char>(i * 7));
    std::string text = Base64Encode(all);
    text.insert(76, "\r\n");
    ASSERT_TRUE(Base64DecodeInPlace(text));
    EXPECT_EQ(text, all);
}

// A large message takes the path that reuses its storage; whatever it holds, the frame
// must be the one the general parser makes.
TEST(ParseFrame, LargeMessagesGiveTheSameFrameAsTheGeneralParser) {
    const std::string big(3 << 20, 'A');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", R"({"type":"artifact_export","session_id":"s","content":")" + big + R"(","filename":"f"})"},
        {"escapes", R"( { "content" : "a\/b\r\n\u0041\"\\)" + big + R"(" , "n":[1,{"x":"}"}],"type":"t"} )"},
        {"non-ASCII", R"({"content":"Ж)" + big + R"(\u0416","type":"t"})"},
        {"surrogates", R"({"content":"\ud83d\ude00)" + big + R"(","type":"t"})"},
        {"repeated key", R"({"content":")" + big + R"(","content":"short"})"},
        {"two long strings", R"({"a":")" + big + R"(","b":")" + big + "x" + R"("})"},
        {"escaped key", R"({"c\u006fntent":")" + big + R"("})"},
    };
    for (const auto& [name, text] : cases) {
        const Frame want = Frame::parse(text);
        EXPECT_EQ(ParseFrame(text), want) << name;
    }
    for (const std::string& bad :
         {R"({"content":")" + big + R"(\x"})", R"({"content":")" + big + "\"",
          R"({"content":")" + big + R"(", "n": tru})", "[\"" + big + "\"]", R"({"content":")" + big + "\x01\"}"}) {
        EXPECT_FALSE(ParseFrame(bad).is_object()) << bad.substr(0, 20) << "..." << bad.substr(bad.size() - 12);
    }
}

TEST(Utf8Carry, HoldsBackOnlyIncompleteCharacters) {
    const std::vector<std::pair<std::string, std::size_t>> tails = {
        {"abc", 0},  {"\xd0", 1}, {"a\xd0\x9f", 0}, {"\xe2\x82", 2}, {"\xe2", 1},     {"\xf0\x9f\x98", 3},
        {"\xff", 0}, {"\x80", 0}, {"\xe0\x80", 0},  {"\xed\xa0", 0}, {"\xf4\x90", 0}, {"\xc0", 0},
    };
    for (const auto& [text, held] : tails) EXPECT_EQ(IncompleteTailLength(text), held) << testing::PrintToString(text);

    Utf8Carry carry;
    EXPECT_EQ(carry.Take("\xd0"), "");
    EXPECT_EQ(carry.Take("\x9f\xd1"), "\xd0\x9f");
    EXPECT_EQ(carry.Take("\x80!"), "\xd1\x80!");
    EXPECT_EQ(carry.Take("\xff\xe2\x82"), "\xff");
    EXPECT_EQ(carry.Flush(), "\xe2\x82");
}

TEST(Utf8Carry, CyrillicSplitAnywhereArrivesWhole) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "Привет, мир! Ёжик 😀 ";
    std::mt19937 random(42);
    Utf8Carry carry;
    std::string received;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t size = 1 + random() % 2048;
        const std::string sent = carry.Take(std::string_view(text).substr(at, size));
        EXPECT_EQ(IncompleteTailLength(sent), 0u);
        received += sent;
        at += size;
    }
    received += carry.Flush();
    EXPECT_EQ(received, text);
}

TEST(Metrics, Formulas) {
    MetricsInputs in;
    in.liveTasks = 3;
    in.memoryObtainedBytes = 100ull << 20;
    in.memoryLiveBytes = 25ull << 20;
    in.sinceStart = std::chrono::milliseconds(61999);
    in.diskTotalBytes = 4ull << 30;
    in.diskUsedBytes = 1ull << 30;
    in.receivedBytes = 1023;
    in.sentBytes = 2048;
    SystemMetrics m = MetricsFrom(in);
    EXPECT_EQ(m.goroutines, 3);
    EXPECT_EQ(m.cpuPercent, 9);
    EXPECT_EQ(m.memoryUsedMB, 100u);
    EXPECT_EQ(m.memoryTotalMB, 1024u);
    EXPECT_EQ(m.memoryPercent, 25);
    EXPECT_EQ(m.uptimeSeconds, 61u);
    EXPECT_EQ(m.diskPercent, 25);
    EXPECT_EQ(m.diskUsedGB, 1);
    EXPECT_EQ(m.diskTotalGB, 4);
    EXPECT_EQ(m.networkRxKB, 0u);
    EXPECT_EQ(m.networkTxKB, 2u);

    in.liveTasks = 100;
    in.memoryObtainedBytes = 300ull << 20;
    in.diskTotalBytes = 0;
    m = MetricsFrom(in);
    EXPECT_EQ(m.cpuPercent, 2.5);
    EXPECT_EQ(m.memoryTotalMB, 600u);
    EXPECT_EQ(m.diskPercent, 0);
    EXPECT_EQ(MetricsFrom(MetricsInputs{}).memoryPercent, 0);
    EXPECT_EQ(MetricsFrom(MetricsInputs{0}).goroutines, 1);

    const SystemMetrics live = CollectMetrics(4, TrafficCounters{});
    EXPECT_GT(live.diskTotalGB, 0);
    EXPECT_EQ(live.goroutines, 4);
}

}  // namespace
}  // namespace kel::agent
