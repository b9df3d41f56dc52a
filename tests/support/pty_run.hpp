#pragma once

#include <string>
#include <vector>

#include "support/run_kel.hpp"

namespace kel::test {

// Runs kel with a real pseudo-terminal as its standard input, output and error (no
// echo, no output translation), types `input` into it and returns everything kel wrote.
// "\x04" at the start of a line ends the input.
KelRun RunKelOnPty(const std::vector<std::string>& args, const KelOptions& options, const std::string& input);

}  // namespace kel::test
