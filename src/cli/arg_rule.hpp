#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "cli/command.hpp"

namespace kel::cli {

// The message for a positional-argument count the rule does not allow, or nothing.
std::optional<std::string> ArgRuleViolation(ArgCount rule, std::size_t given);

}  // namespace kel::cli
