#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/line_reader.hpp"
#include "cli/flags.hpp"

namespace kel::cli {

enum class ArgRule { Any, Exactly, AtMost, AtLeast };

struct ArgCount {
    ArgRule rule = ArgRule::Any;
    int n = 0;
};

enum class FlagKind { Bool, Int, String, StringList, CommaList };

using FlagTarget = std::variant<bool*, int*, std::string*, std::vector<std::string>*>;

// The texts of flags and commands are the program's literals, so the tree that every start
// builds holds views of them instead of copies.
struct FlagSpec {
    std::string_view name;  // long name without dashes
    char shortName = 0;     // 0 when there is none
    FlagKind kind = FlagKind::Bool;
    std::string_view help;
    FlagTarget target;
    std::string defaultText;         // the default as help shows it; empty for none
    bool hidden = false;             // accepted but left out of help and completion
    bool inherited = false;          // also accepted by every command below this one
    std::string_view environment{};  // the variable that stands in for the flag when it is not given
};

// The flag's help as shown: its text, and the variable that stands in for it unless the
// text already names it.
std::string FlagHelp(const FlagSpec& flag);

struct CommandContext;

// How a handler ended when it did not hand an error to the entry point: it printed
// what it had to say and picked the exit status itself.
struct ExitStatus {
    int code = 0;
};
using CommandResult = std::expected<ExitStatus, Error>;
using Handler = CommandResult (*)(CommandContext&);

struct Command {
    std::string_view name;
    std::string_view usage;  // first word is the name, the rest the argument synopsis
    std::string_view shortHelp;
    std::string_view longHelp;
    ArgCount args;
    bool usageOnError = true;
    std::vector<FlagSpec> flags;
    Handler handler = nullptr;  // none for a group, which prints its help
    std::vector<Command> children;

    // Filled in when the tree is complete:
    std::string path;  // "kel platform config set"
    // Flags this command takes from the commands above it. They point into those commands' `flags`,
    // so a tree is built once and never copied; copying every inherited flag into every
    // command cost a fifth of the start-up of every command.
    std::vector<const FlagSpec*> inheritedFlags;

    bool IsGroup() const { return handler == nullptr; }
};

// What a handler gets: its arguments, every flag value and the process-wide reader.
struct CommandContext {
    const Command& root;
    const Command& command;
    std::vector<std::string> args;
    const ParsedFlags& flags;
    std::set<std::string> changedFlags;  // long names given on the command line
    bool colorEnabled = false;           // standard output is a terminal
    LineReader& standardInput;           // every prompt reads through this one buffer

    bool FlagChanged(const std::string& name) const { return changedFlags.contains(name); }
    // A string or list flag's value: as given on the command line (even empty), else its
    // environment variable when set and non-empty, else its default. Lists are joined by ",".
    std::string FlagOrEnv(const std::string& name) const;
};

}  // namespace kel::cli
