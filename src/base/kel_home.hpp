#pragma once

#include <string>

namespace kel {

// Where kel keeps its own files, shared by the runner commands and the agent:
// `$HOME/.kel`, or `.kel` in the current directory when HOME is unset or empty.
std::string GetBaseDir();

}  // namespace kel
