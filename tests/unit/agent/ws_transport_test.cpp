#include "agent/ws_transport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "agent/agent_url.hpp"
#include "support/ws_server.hpp"

namespace kel::agent {
namespace {

using namespace std::chrono_literals;

// A numbered frame, big enough that a few dozen fill the transport's queue.
std::string QueuedFrame(int number) {
    std::string frame = std::to_string(number) + ":";
    frame.resize(64 * 1024, 'x');
    return frame;
}

TEST(WsTransportTest, AFullQueueHoldsTheSenderBackUntilThePeerReadsAgainAndKeepsTheOrder) {
    test::WsTestServer server;
    const auto endpoint = ParseWsURL(server.URL() + "/ws");
    ASSERT_TRUE(endpoint.has_value());
    auto transport = WsTransport::Dial(*endpoint, std::nullopt, 5s, 60s);
    ASSERT_TRUE(transport.has_value()) << transport.error().message();
    ASSERT_TRUE(server.WaitForClient());
    server.PauseReading();

    // Far more than the queue and both sockets' buffers hold, so the sender must wait.
    constexpr int kFrames = 768;
    auto sender = std::async(std::launch::async, [&] {
        for (int i = 0; i < kFrames; ++i) (*transport)->SendQueued(QueuedFrame(i));
    });
    EXPECT_EQ(sender.wait_for(1s), std::future_status::timeout) << "the queue did not hold the sender back";

    server.ResumeReading();
    ASSERT_EQ(sender.wait_for(60s), std::future_status::ready) << "the sender was not let go";
    ASSERT_TRUE(server.WaitFor([](const std::string& payload) { return payload.starts_with("767:"); }, 30s));
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(messages[i].payload, QueuedFrame(i)) << "frame " << i;
}

}  // namespace
}  // namespace kel::agent
