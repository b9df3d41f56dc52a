#include "cli/handlers.hpp"

#include "base/console.hpp"
#include "base/strings.hpp"
#include "cli/platform_support.hpp"
#include "platform/install.hpp"
#include "platform/install_selection.hpp"

namespace kel::cli {

namespace {

platform::InstallChoice InstallChoiceFromFlags(const CommandContext& context) {
    const ParsedFlags& f = context.flags;
    platform::InstallChoice choice;
    choice.type = context.FlagOrEnv("type");
    choice.directions = context.FlagOrEnv("directions");
    choice.services = context.FlagOrEnv("services");
    // Standard input must be a terminal, not merely a character device such as /dev/null.
    choice.interactive = IsInteractiveTerminal() && !f.installPlatformNonInteractive;
    return choice;
}

}  // namespace

CommandResult RunPlatformInstall(CommandContext& context) {
    const platform::Options options = StackOptions(context);
    const platform::InstallChoice choice = InstallChoiceFromFlags(context);
    // Checked before anything is downloaded; an explicit empty --type names no type.
    if (choice.type.empty() && !choice.interactive) return Fail(platform::kTypeRequiredMessage);

    platform::RealExecer execer;
    // A failed choice ends the install where it stands; its error is printed as every other.
    const auto select = [&](const platform::Catalog& catalog) -> Result<std::vector<std::string>> {
        return platform::ResolveInstallSelection(choice, catalog, context.standardInput);
    };
    return FinishPlatform(platform::InstallWithSelection(execer, options, select));
}

}  // namespace kel::cli
