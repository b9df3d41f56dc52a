#pragma once

#include <chrono>
#include <string>

namespace kel {

// A duration as operators read it in reports: "0s", "15ms", "1.234s", "2m3.456s", "1h0m5s".
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace kel
