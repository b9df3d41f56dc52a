#pragma once

#include <cstdio>
#include <string>

#include "base/error.hpp"
#include "base/line_reader.hpp"
#include "runner/registry.hpp"

namespace kel::runner {

// Asks for every setting of the plugin in prompt order, showing the current value
// (or the default) in brackets; Enter keeps it. Required keys are asked again until
// they have a value; if the input ends first, the prompt fails.
Result<Settings> PromptConfigInteractively(std::string_view plugin, const Settings& current, LineReader& input,
                                           std::FILE* output);

// The settings a start uses: stored ones with the `--set` ones over them, checked, and
// in an interactive terminal (unless told not to) confirmed key by key.
Result<Settings> ResolveStartConfig(std::string_view plugin, const Settings& existing, const Settings& overrides,
                                    bool nonInteractive, LineReader& input);

}  // namespace kel::runner
