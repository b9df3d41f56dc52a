#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kel {

// ASCII case changes; other bytes are left as they are.
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);

// The items with `separator` between them.
std::string JoinStrings(const std::vector<std::string>& items, std::string_view separator);

}  // namespace kel
