#pragma once

// Shared by the platform commands.
#include <functional>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "platform/execer.hpp"
#include "platform/options.hpp"

namespace kel::cli {

// One platform option: its flag, the environment variable that stands in for the flag,
// where the parsed flag is kept, which field of the options it fills and its default.
struct PlatformSetting {
    const char* flag;
    const char* variable;
    std::string ParsedFlags::*value;
    std::string platform::Options::*field;
    std::string (*defaultValue)();
};

// Every platform option with a flag, declared once for the command tree and PlatformOpts.
const std::vector<PlatformSetting>& PlatformSettings();
const PlatformSetting& PlatformSettingFor(std::string_view flag);

// The flag of a platform option for the command tree, its parsed value set to the default.
FlagSpec PlatformFlag(ParsedFlags& flags, std::string_view name, std::string_view help);

// The platform options of this invocation: every flag given on the command line wins,
// else its environment variable when set and non-empty, else its default.
platform::Options PlatformOpts(const CommandContext& context);

// PlatformOpts, marking whether the operator gave the public host (flag or PUBLIC_HOST),
// for the commands that write the public URLs.
platform::Options StackOptions(const CommandContext& context);

// A platform operation's outcome as the command's: status 0, or the error for the entry point.
CommandResult FinishPlatform(const Status& status);

// Checks that docker, its Compose plugin and the daemon are usable, then runs `operation`
// with the real Execer and this invocation's options.
CommandResult RunWithDocker(const CommandContext& context,
                            const std::function<Status(platform::Execer&, const platform::Options&)>& operation);

}  // namespace kel::cli
