/*
 * Checks FormatDuration: zero is 0s, sub-second values use the largest unit that fits with trimmed
 * decimals (1500ns is 1.5µs), and longer spans chain h, m and s, keeping zero fields as in 1h0m5s.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/duration.hpp"

namespace kel {
namespace {

TEST(FormatDuration, ReportForms) {
    using namespace std::chrono;
    const std::vector<std::pair<nanoseconds, std::string>> cases = {
        {0ns, "0s"},
        {15ms, "15ms"},
        {1234ms, "1.234s"},
        {minutes(2) + 3456ms, "2m3.456s"},
        {hours(1) + seconds(5), "1h0m5s"},
        {1500ns, "1.5µs"},
        {999ns, "999ns"},
        {seconds(60), "1m0s"},
    };
    for (const auto& [duration, want] : cases) EXPECT_EQ(FormatDuration(duration), want);
}

}  // namespace
}  // namespace kel
