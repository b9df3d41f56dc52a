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

// What help and the manual pages both show, in the same order and form:
// the path above the command, with a trailing space ("kel platform "; "" for the root);
std::string ParentPath(const Command& command);
// the sub-commands sorted by name;
std::vector<const Command*> SortedChildren(const Command& command);
// the command's own flags;
std::vector<const FlagSpec*> OwnFlags(const Command& command);
// the flags that are not hidden, sorted by name;
std::vector<const FlagSpec*> VisibleFlags(std::vector<const FlagSpec*> flags);
// a default as shown: strings quoted, other kinds as they are.
std::string ShownDefault(const FlagSpec& flag);

}  // namespace kel::cli
