#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kel {

// Aligns tab-separated text for people: every tab-terminated cell is padded with
// spaces to the width of the widest cell in its column plus `padding`; the last
// cell of each line is left as it is. Widths count characters, not bytes, and a column
// is never narrower than `minWidth`.
std::string AlignColumns(std::string_view text, std::size_t padding = 2, std::size_t minWidth = 0);

}  // namespace kel
