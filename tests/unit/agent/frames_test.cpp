#include <gtest/gtest.h>

#include "agent/frames.hpp"
#include "agent/metrics.hpp"

namespace kel::agent {
namespace {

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

// Terminal output skips the general encoder; it must write the very bytes that encoder writes,
// whatever the chunk holds.
TEST(Frames, TerminalOutputAsTheGeneralEncoderWritesIt) {
    std::string everyByte;
    for (int c = 0; c < 256; ++c) everyByte.push_back(static_cast<char>(c));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"s<1>", "plain text, then \"quotes\" and \\ and \t\r\n\b\f and <a & b>"},
        {"bench", everyByte},
        {"x", "Ж日本\xe2\x80\xa8\xe2\x80\xa9\xf0\x9f\x98\x80 cut\xe2\x80"},
        {"x", std::string(2048, 'a') + "\x1b[0m"},
    };
    for (const auto& [session, data] : cases) {
        EXPECT_EQ(EncodeTerminalOutput(session, data),
                  EncodeFrame(Frame{{"type", "terminal_output"}, {"session_id", session}, {"data", data}}))
            << data;
    }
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

}  // namespace
}  // namespace kel::agent
