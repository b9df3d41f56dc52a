#pragma once

#include <string>

#include "base/error.hpp"
#include "base/line_reader.hpp"

namespace kel::platform {

// Shows the prompt (no line end) and returns the next line of `input`, trimmed. A last
// line without a line end still counts; only nothing at all fails ("read answer: …").
Result<std::string> AskLine(LineReader& input, const std::string& prompt);

// Yes/no questions with " [Y/n]: " or " [y/N]: "; "y", "yes", "д" and "да" in any case
// mean yes, and an empty answer takes the default.
Result<bool> ConfirmDefaultYes(LineReader& input, const std::string& question);
Result<bool> ConfirmDefaultNo(LineReader& input, const std::string& question);

}  // namespace kel::platform
