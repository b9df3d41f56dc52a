#pragma once

#include <expected>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "cli/command.hpp"

namespace kel::cli {

struct ParsedCommandLine {
    const Command* command = nullptr;  // the command the words lead to
    std::vector<std::string> args;     // its positional arguments
    std::set<std::string> changedFlags;
    bool helpRequested = false;
};

struct ParseFailure {
    const Command* command;  // the command whose usage belongs with the error
    Error error;
};

// Finds the command, fills the bound flag variables and collects the positional
// arguments. Flags may stand before or after positional arguments. The argument
// rule is not checked here.
std::expected<ParsedCommandLine, ParseFailure> ParseCommandLine(const Command& root,
                                                                const std::vector<std::string>& words);

}  // namespace kel::cli
