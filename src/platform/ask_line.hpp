#pragma once

#include <string>

#include "base/error.hpp"
#include "base/line_reader.hpp"

namespace kel::platform {

// Shows the prompt (no line end) and returns the next line of `input`, trimmed. A last
// line without a line end still counts; only nothing at all fails ("read answer: …").
Result<std::string> askLine(LineReader& input, const std::string& prompt);

}  // namespace kel::platform
