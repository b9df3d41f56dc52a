#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

// A wall-clock instant together with the zone offset it is shown in.
struct WallTime {
    static constexpr std::int64_t kYearOneSeconds = -62135596800;  // 0001-01-01T00:00:00Z

    std::int64_t unixSeconds = kYearOneSeconds;  // the zero value reads as year 1, UTC
    std::int32_t nanos = 0;
    std::int32_t offsetSeconds = 0;  // east of UTC

    bool operator==(const WallTime&) const = default;
};

// The current time in the local zone.
WallTime WallTimeNow();

// "2006-01-02T15:04:05.999999999-07:00": up to nine fraction digits with trailing zeros
// dropped (none when zero) and "Z" for a zero offset.
std::string FormatRFC3339Nano(const WallTime& time);

// "2006-01-02T15:04:05Z": whole seconds in UTC.
std::string FormatRFC3339UTC(std::int64_t unixSeconds);

// Reads the forms FormatRFC3339Nano writes (any number of fraction digits up to nine,
// "Z" or a numeric offset). Returns nothing for text that is not such a time.
std::optional<WallTime> ParseRFC3339(std::string_view text);

}  // namespace kel
