#pragma once

#include "cli/command.hpp"
#include "cli/flags.hpp"

namespace kel::cli {

// The whole command tree of kel with every flag bound to its field in `flags`.
Command BuildCommandTree(ParsedFlags& flags);

}  // namespace kel::cli
