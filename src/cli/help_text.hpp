#pragma once

#include <string>

#include "cli/command.hpp"

namespace kel::cli {

// The usage text shown on errors: synopsis, sub-commands, flags, inherited flags.
std::string UsageText(const Command& command);

// The full help: the long help (or the short help) followed by the usage text.
std::string HelpText(const Command& command);

// "--lines" or "-n, --lines" with the value's kind, as help and completion list it.
std::string FlagTypeName(FlagKind kind);

}  // namespace kel::cli
