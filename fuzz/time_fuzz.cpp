// RFC 3339 times from files and peers, and the bundle's durations: a time that parses is
// written back in a form that parses to the same instant and offset.
#include <chrono>

#include "base/duration.hpp"
#include "base/rfc3339.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const auto nanos = input.ConsumeIntegral<std::int64_t>();
    const std::string duration = kel::FormatDuration(std::chrono::nanoseconds(nanos));
    FUZZ_CHECK(!duration.empty() && duration.back() == 's');

    const std::string text = input.ConsumeRemainingBytesAsString();
    const auto time = kel::ParseRFC3339(text);
    if (!time) return 0;
    const std::string written = kel::FormatRFC3339Nano(*time);
    const auto again = kel::ParseRFC3339(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *time);
    FUZZ_CHECK(kel::FormatRFC3339Nano(*again) == written);
    return 0;
}
