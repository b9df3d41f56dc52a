#pragma once

#include <string>
#include <string_view>

namespace kel {

// Where kel keeps its own files, shared by the runner commands and the agent:
// `$HOME/.kel`, or `.kel` in the current directory when HOME is unset or empty.
std::string GetBaseDir();

// Names under the base that more than one job uses: the runner commands keep each
// instance's log at runners/<plugin>/<instance>/logs/runner.log, and the platform's
// diagnostics bundle collects those logs.
inline constexpr std::string_view kRunnersDirName = "runners";
inline constexpr std::string_view kRunnerLogName = "runner.log";

}  // namespace kel
