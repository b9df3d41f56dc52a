#include <gtest/gtest.h>

#include "agent/metrics.hpp"

namespace kel::agent {
namespace {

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
