#pragma once

#include "cli/command.hpp"

namespace kel::cli {

// `kel status`: every registered instance with its CPU and memory use, as a table or JSON.
CommandResult runStatus(CommandContext& context);

}  // namespace kel::cli
