#pragma once

#include "cli/command.hpp"

namespace kel::cli {

// `kel help [command...]`: the help of any command.
Command helpCommand();

// `kel completion bash|zsh|fish`: a completion script generated from the tree.
Command completionCommand();

}  // namespace kel::cli
