#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "cli/command.hpp"

namespace kel::cli {

// A completion script for bash, zsh or fish that offers the sub-commands and flags of
// whichever command the words typed so far lead to.
Result<std::string> CompletionScript(const Command& root, std::string_view shell);

}  // namespace kel::cli
