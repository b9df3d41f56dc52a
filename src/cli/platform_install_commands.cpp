#include "cli/platform_install_commands.hpp"

#include <cstdlib>

#include "base/console.hpp"
#include "base/strings.hpp"
#include "cli/platform_commands.hpp"
#include "platform/compose.hpp"
#include "platform/install.hpp"
#include "platform/install_selection.hpp"
#include "platform/migrate.hpp"

namespace kel::cli {

namespace {

// The operator supplied a public host: on the command line or through PUBLIC_HOST.
bool publicHostExplicit(const CommandContext& context) {
    const char* fromEnvironment = std::getenv("PUBLIC_HOST");
    return context.flagChanged("public-host") || (fromEnvironment != nullptr && *fromEnvironment != '\0');
}

platform::Options stackOptions(const CommandContext& context) {
    platform::Options options = platformOpts(context);
    options.PublicHostExplicit = publicHostExplicit(context);
    return options;
}

platform::InstallChoice installChoice(const CommandContext& context) {
    const ParsedFlags& f = context.flags;
    platform::InstallChoice choice;
    choice.type = platform::flagOrEnv(context.flagChanged("type"), "INSTALL_TYPE", f.installType);
    choice.directions =
        platform::flagOrEnv(context.flagChanged("directions"), "INSTALL_DIRECTIONS", JoinStrings(f.installDirections, ","));
    choice.services =
        platform::flagOrEnv(context.flagChanged("services"), "INSTALL_SERVICES", JoinStrings(f.installServices, ","));
    // Standard input must be a terminal, not merely a character device such as /dev/null.
    choice.interactive = isInteractiveTerminal() && !f.installPlatformNonInteractive;
    return choice;
}

}  // namespace

CommandResult runPlatformInstall(CommandContext& context) {
    const platform::Options options = stackOptions(context);
    const platform::InstallChoice choice = installChoice(context);
    // Checked before anything is downloaded; an explicit empty --type names no type.
    if (choice.type.empty() && !choice.interactive) return Fail(platform::kTypeRequiredMessage);

    platform::realExecer execer;
    // A failed choice ends the install where it stands; its error is printed as every other.
    const auto select = [&](const platform::Catalog& catalog) -> Result<std::vector<std::string>> {
        return platform::resolveInstallSelection(choice, catalog, context.standardInput);
    };
    return finishPlatform(platform::InstallWithSelection(execer, options, select));
}

CommandResult runPlatformUpdate(CommandContext& context) {
    platform::realExecer execer;
    return finishPlatform(platform::Update(execer, stackOptions(context)));
}

CommandResult runPlatformUp(CommandContext& context) {
    const platform::Options options = platformOpts(context);
    platform::realExecer execer;
    if (auto ready = platform::CheckEnv(execer); !ready) return Fail(ready.error());
    return finishPlatform(platform::Up(execer, options));
}

CommandResult runPlatformMigrate(CommandContext& context) {
    const platform::Options options = platformOpts(context);
    platform::realExecer execer;
    if (auto ready = platform::CheckEnv(execer); !ready) return Fail(ready.error());
    return finishPlatform(platform::Migrate(execer, options));
}

}  // namespace kel::cli
