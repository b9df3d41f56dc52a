#pragma once

#include <cstddef>
#include <string>

#include "base/error.hpp"

namespace kel {

// `count` bytes from the operating system's cryptographically secure random source.
Result<std::string> RandomBytes(std::size_t count);

// Lower-case hexadecimal, two digits a byte, high nibble first.
std::string HexEncode(std::string_view bytes);

}  // namespace kel
