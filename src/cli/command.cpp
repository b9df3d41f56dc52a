/*
 * Resolves flag values for handlers: FindFlag looks a long name up in a command's own flags and
 * then in those it inherits, FlagText reads the bound target as text, and FlagOrEnv hands both to
 * platform::FlagOrEnv along with whether the flag was given.
 */
#include "cli/command.hpp"

#include "base/strings.hpp"
#include "platform/options.hpp"

namespace kel::cli {

namespace {

// Own flags are searched first, so an own flag shadows an inherited one with the same name;
// nullptr when neither list has it.
const FlagSpec* FindFlag(const Command& command, const std::string& name) {
    for (const FlagSpec& flag : command.flags) {
        if (flag.name == name) return &flag;
    }
    for (const FlagSpec* flag : command.inheritedFlags) {
        if (flag->name == name) return flag;
    }
    return nullptr;
}

std::string FlagText(const FlagSpec& flag) {
    // Reads through the bound pointer: a list {"a","b"} gives "a,b", while bool and int targets
    // give an empty string.
    if (const auto* text = std::get_if<std::string*>(&flag.target)) return **text;
    if (const auto* list = std::get_if<std::vector<std::string>*>(&flag.target)) return JoinStrings(**list, ",");
    return "";
}

}  // namespace

std::string FlagHelp(const FlagSpec& flag) {
    std::string help(flag.help);
    if (!flag.environment.empty() && help.find(flag.environment) == std::string::npos) {
        help += " (env " + std::string(flag.environment) + ")";
    }
    return help;
}

std::string CommandContext::FlagOrEnv(const std::string& name) const {
    const FlagSpec* flag = FindFlag(command, name);
    if (flag == nullptr) return "";
    return platform::FlagOrEnv(FlagChanged(name), std::string(flag->environment).c_str(), FlagText(*flag));
}

}  // namespace kel::cli
