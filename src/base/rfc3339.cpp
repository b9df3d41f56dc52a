/*
 * Converts between Unix seconds and RFC 3339 text with its own calendar arithmetic rather than the
 * C library's. Formatting shifts the instant by the zone offset into local seconds, splits those
 * into days and seconds of day, and turns the days into a date with CivilFromDays. Parsing
 * validates each fixed-position field, goes back through DaysFromCivil and subtracts the offset.
 * WallTimeNow takes the offset from localtime_r.
 */
#include "base/rfc3339.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>

namespace kel {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (valid far beyond years 1..9999).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so that the leap day falls at the end of a year. For
    // 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 × 146097 + 135080 −
    // 719468 gives 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

CivilDate CivilFromDays(std::int64_t z) {
    // Adding 719468 moves day 0 from 1970-01-01 to 0000-03-01, where the 400-year era arithmetic
    // starts.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Rounds toward negative infinity: FloorDiv(-1, 86400) is -1, so one second before the epoch
// formats as 1969-12-31T23:59:59 instead of a negative time of day.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string FormatDateTime(std::int64_t localSeconds) {
    const std::int64_t days = FloorDiv(localSeconds, 86400);
    const std::int64_t secondOfDay = localSeconds - days * 86400;
    const CivilDate date = CivilFromDays(days);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", date.year, date.month, date.day, secondOfDay / 3600,
                       secondOfDay / 60 % 60, secondOfDay % 60);
}

bool ReadDigits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

WallTime WallTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    return WallTime{static_cast<std::int64_t>(now.tv_sec), static_cast<std::int32_t>(now.tv_nsec),
                    static_cast<std::int32_t>(local.tm_gmtoff)};
}

std::string FormatRFC3339Nano(const WallTime& time) {
    // An instant of 0 with offset 3600 becomes local second 3600 and prints 1970-01-01T01:00:00,
    // before the "+01:00" suffix is added.
    std::string text = FormatDateTime(time.unixSeconds + time.offsetSeconds);
    if (time.nanos != 0) {
        std::string fraction = fmt::format("{:09d}", time.nanos);
        // 500000000 nanoseconds print as "500000000" and are cut to "5"; nanos is nonzero here, so
        // at least one digit always remains.
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    if (time.offsetSeconds == 0) {
        text += "Z";
    } else {
        const int offsetMinutes = std::abs(time.offsetSeconds) / 60;
        text +=
            fmt::format("{}{:02d}:{:02d}", time.offsetSeconds < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
    }
    return text;
}

std::string FormatRFC3339UTC(std::int64_t unixSeconds) { return FormatDateTime(unixSeconds) + "Z"; }

std::optional<WallTime> ParseRFC3339(std::string_view text) {
    int year, month, day, hour, minute, second;
    // The four-digit year is read first and guarantees at least four characters. The length check
    // of 19 then covers every fixed index read up to the seconds.
    if (!ReadDigits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !ReadDigits(text, 5, 2, month) ||
        text[7] != '-' || !ReadDigits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !ReadDigits(text, 11, 2, hour) || text[13] != ':' || !ReadDigits(text, 14, 2, minute) || text[16] != ':' ||
        !ReadDigits(text, 17, 2, second)) {
        return std::nullopt;
    }
    // Beyond the digit checks, this refuses dates such as February 29 in a non-leap year, as well
    // as hour 24 and second 60.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    int nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        std::size_t digits = 0;
        ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0 || digits > 9) return std::nullopt;
        // Scales the digits read to nanoseconds: ".5" gives 5, and eight multiplications by 10
        // give 500000000. Digits past the ninth still advance pos, so the count check above
        // rejects them.
        for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    }
    int offset = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int offsetHours, offsetMinutes;
        if (!ReadDigits(text, pos + 1, 2, offsetHours) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
            !ReadDigits(text, pos + 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        // "+05:30" gives 19800 and "-05:30" gives -19800; the stored instant is the local time
        // minus this offset.
        offset = (offsetHours * 60 + offsetMinutes) * 60 * (text[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Any character left after the zone makes the whole text invalid.
    if (pos != text.size()) return std::nullopt;
    const std::int64_t local = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + second;
    return WallTime{local - offset, nanos, offset};
}

}  // namespace kel
