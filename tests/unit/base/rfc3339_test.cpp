/*
 * Checks FormatRFC3339Nano and ParseRFC3339 as exact inverses over known instants, offsets and a
 * leap day, the rejection of malformed or out-of-range texts, and a round trip of the current
 * time.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/rfc3339.hpp"

namespace kel {
namespace {

TEST(RFC3339, FormatsWithTrimmedFractionAndOffset) {
    // 3 * 3600 is an offset of +03:00 and 22:13:20 UTC prints as 01:13:20 the next day; a default
    // WallTime is year 1, not the epoch.
    const std::vector<std::pair<WallTime, std::string>> cases = {
        {WallTime{0, 0, 0}, "1970-01-01T00:00:00Z"},
        {WallTime{1700000000, 500000000, 0}, "2023-11-14T22:13:20.5Z"},
        {WallTime{1700000000, 123456789, 3 * 3600}, "2023-11-15T01:13:20.123456789+03:00"},
        {WallTime{1700000000, 1000, -(5 * 3600 + 30 * 60)}, "2023-11-14T16:43:20.000001-05:30"},
        {WallTime{}, "0001-01-01T00:00:00Z"},
        {WallTime{951782400, 0, 0}, "2000-02-29T00:00:00Z"},
    };
    for (const auto& [time, want] : cases) {
        EXPECT_EQ(FormatRFC3339Nano(time), want);
        EXPECT_EQ(ParseRFC3339(want), time) << want;
    }
    EXPECT_EQ(FormatRFC3339UTC(1700000000), "2023-11-14T22:13:20Z");
}

TEST(RFC3339, RefusesWhatIsNotATime) {
    for (const char* text :
         {"", "2023-11-14", "2023-11-14T22:13:20", "2023-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
          "2023-11-14T22:13:20.Z", "2023-11-14T22:13:20+0300", "2023-11-14T22:13:20Zjunk", "2023-11-14T25:00:00Z"}) {
        EXPECT_FALSE(ParseRFC3339(text).has_value()) << text;
    }
}

TEST(RFC3339, NowRoundTrips) {
    const WallTime now = WallTimeNow();
    EXPECT_EQ(ParseRFC3339(FormatRFC3339Nano(now)), now);
}

}  // namespace
}  // namespace kel
