#include "agent/ws_transport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_url.hpp"
#include "support/ws_server.hpp"

namespace kel::agent {
namespace {

using namespace std::chrono_literals;

// A numbered frame of `size` bytes; by default big enough that a few dozen fill the
// transport's queue.
std::string QueuedFrame(std::size_t number, std::size_t size = 64 * 1024) {
    std::string frame = std::to_string(number) + ":";
    frame.resize(size, 'x');
    return frame;
}

// A transport connected to `server`.
std::unique_ptr<WsTransport> Connect(test::WsTestServer& server) {
    const auto endpoint = ParseWsURL(server.URL() + "/ws");
    EXPECT_TRUE(endpoint.has_value());
    auto transport = WsTransport::Dial(*endpoint, std::nullopt, 5s, 60s);
    EXPECT_TRUE(transport.has_value()) << transport.error().message();
    EXPECT_TRUE(server.WaitForClient());
    return transport ? std::move(*transport) : nullptr;
}

TEST(WsTransportTest, AFullQueueHoldsTheSenderBackUntilThePeerReadsAgainAndKeepsTheOrder) {
    test::WsTestServer server;
    auto transport = Connect(server);
    ASSERT_NE(transport, nullptr);
    server.PauseReading();

    // Far more than the queue and both sockets' buffers hold, so the sender must wait.
    constexpr int kFrames = 768;
    auto sender = std::async(std::launch::async, [&] {
        for (int i = 0; i < kFrames; ++i) transport->SendQueued(QueuedFrame(i));
    });
    EXPECT_EQ(sender.wait_for(1s), std::future_status::timeout) << "the queue did not hold the sender back";

    server.ResumeReading();
    ASSERT_EQ(sender.wait_for(60s), std::future_status::ready) << "the sender was not let go";
    ASSERT_TRUE(server.WaitFor([](const std::string& payload) { return payload.starts_with("767:"); }, 30s));
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(messages[i].payload, QueuedFrame(i)) << "frame " << i;
}

TEST(WsTransportTest, ABurstGoesOutWhenItEndsOrHasGatheredEnough) {
    test::WsTestServer server;
    auto transport = Connect(server);
    ASSERT_NE(transport, nullptr);

    for (int i = 0; i < 3; ++i) transport->SendQueued("held-" + std::to_string(i), true);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.MessageCount(), 0u) << "the connection was woken while more followed";
    transport->SendQueued("last", false);
    ASSERT_TRUE(server.WaitFor([](const std::string& payload) { return payload == "last"; }, 10s));
    std::vector<std::string> payloads;
    for (const auto& message : server.Messages()) payloads.push_back(message.payload);
    EXPECT_EQ(payloads, (std::vector<std::string>{"held-0", "held-1", "held-2", "last"}));

    // A burst that goes on is not held back past kWakeAfterBytes.
    const std::size_t kFrame = 1024, kFrames = WsTransport::kWakeAfterBytes / kFrame;
    for (std::size_t i = 0; i < kFrames + 4; ++i) transport->SendQueued(QueuedFrame(i, kFrame), true);
    const std::string lastOfFirstWake = QueuedFrame(kFrames - 1, kFrame);
    EXPECT_TRUE(server.WaitFor([&](const std::string& payload) { return payload == lastOfFirstWake; }, 10s));
    transport->SendQueued("end", false);
    EXPECT_TRUE(server.WaitFor([](const std::string& payload) { return payload == "end"; }, 10s));
}

}  // namespace
}  // namespace kel::agent
