/*
 * Formats a duration as text in the largest unit that fits: nanoseconds, micro- or milliseconds
 * with a trimmed fraction, or hours, minutes and fractional seconds.
 */
#include "base/duration.hpp"

#include <cstdint>

namespace kel {

namespace {
// Appends `value / 10^digits` with the fraction's trailing zeros dropped.
void AppendFixed(std::string& out, std::uint64_t value, int digits) {
    std::uint64_t scale = 1;
    for (int i = 0; i < digits; ++i) scale *= 10;
    out += std::to_string(value / scale);
    std::string fraction = std::to_string(value % scale);
    // The fraction is zero-padded to its digit count first: 1005 with three digits gives "1.005".
    fraction.insert(0, static_cast<std::size_t>(digits) - fraction.size(), '0');
    // An all-zero fraction is erased entirely, since npos plus one wraps to zero.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    if (!fraction.empty()) out += "." + fraction;
}
}  // namespace

std::string FormatDuration(std::chrono::nanoseconds duration) {
    const std::int64_t ns = duration.count();
    if (ns == 0) return "0s";
    std::string out = ns < 0 ? "-" : "";
    // Negating in unsigned arithmetic also handles the most negative value.
    const std::uint64_t magnitude = ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
    if (magnitude < 1000) return out + std::to_string(magnitude) + "ns";
    if (magnitude < 1000000) {
        AppendFixed(out, magnitude, 3);
        return out + "µs";
    }
    if (magnitude < 1000000000) {
        AppendFixed(out, magnitude, 6);
        return out + "ms";
    }
    const std::uint64_t totalSeconds = magnitude / 1000000000;
    const std::uint64_t hours = totalSeconds / 3600;
    const std::uint64_t minutes = totalSeconds / 60 % 60;
    if (hours > 0) out += std::to_string(hours) + "h";
    if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
    // Only the seconds within the minute remain: 90.5 s prints "1m30.5s", and one hour prints
    // "1h0m0s".
    AppendFixed(out, magnitude % 60000000000, 9);
    return out + "s";
}

}  // namespace kel
