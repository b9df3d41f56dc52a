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

// Surrounding white space removed.
std::string TrimSpace(std::string_view text);

// The pieces between line feeds; text ending in a line feed gives an empty last piece.
std::vector<std::string_view> SplitLines(std::string_view text);

// The trimmed items between separators, empty items left out.
std::vector<std::string> SplitTrimmed(std::string_view text, char separator);

// The words between runs of white space.
std::vector<std::string> SplitFields(std::string_view text);

}  // namespace kel
