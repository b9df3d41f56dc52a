/*
 * Keeps one table of platform options, each tying a command-line flag to its environment variable,
 * its slot in the parsed flags, its Options field and a default function. The command tree builds
 * flags from the table through PlatformFlag, and PlatformOpts reads the same table back on each
 * invocation, resolving every entry through FlagOrEnv. StackOptions adds whether the public host
 * was given explicitly. FinishPlatform and RunWithDocker turn a platform Status into the command's
 * result.
 */
#include "cli/platform_support.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/compose.hpp"

namespace kel::cli {

namespace {

// The operator supplied a public host: on the command line or through PUBLIC_HOST.
bool PublicHostExplicit(const CommandContext& context) {
    // An unset variable yields null and an empty one counts as not given, so an empty PUBLIC_HOST
    // behaves like an absent one.
    const char* fromEnvironment = std::getenv("PUBLIC_HOST");
    return context.FlagChanged("public-host") || (fromEnvironment != nullptr && *fromEnvironment != '\0');
}

}  // namespace

// Built once on the first call as a function-local static, so the returned reference stays valid
// for the program's life and every caller sees the same entries in the same order.
const std::vector<PlatformSetting>& PlatformSettings() {
    using platform::Options;
    // Default for the options with no built-in value: the empty string.
    const auto none = [] { return std::string(); };
    static const std::vector<PlatformSetting> settings = {
        {"dir", "INSTALL_DIR", &ParsedFlags::platformDir, &Options::dir,
         [] { return std::string(platform::kDefaultDir); }},
        {"base-url", "BASE_URL", &ParsedFlags::platformBaseURL, &Options::baseURL, platform::DefaultBaseURL},
        {"registry", "REGISTRY", &ParsedFlags::registry, &Options::registry,
         [] { return std::string(platform::kDefaultRegistry); }},
        {"tag", "TAG", &ParsedFlags::tag, &Options::tag, [] { return std::string(platform::kDefaultTag); }},
        {"public-host", "PUBLIC_HOST", &ParsedFlags::publicHost, &Options::publicHost, none},
        {"public-scheme", "PUBLIC_SCHEME", &ParsedFlags::publicScheme, &Options::publicScheme,
         [] { return std::string(platform::kDefaultPublicScheme); }},
        {"client-port", "CLIENT_PORT", &ParsedFlags::clientPort, &Options::clientPort,
         [] { return std::string(platform::kDefaultClientPort); }},
        {"centrifugo-port", "CENTRIFUGO_PORT", &ParsedFlags::centrifugoPort, &Options::centrifugoPort,
         [] { return std::string(platform::kDefaultCentrifugoPort); }},
        {"web-base-url", "WEB_BASE_URL", &ParsedFlags::webBaseURL, &Options::webBaseURL, none},
        {"centrifugo-ws-url", "CENTRIFUGO_WS_URL", &ParsedFlags::centrifugoWSURL, &Options::centrifugoWSURL, none},
        {"centrifugo-allowed-origins", "CENTRIFUGO_ALLOWED_ORIGINS", &ParsedFlags::centrifugoAllowedOrigins,
         &Options::centrifugoAllowedOrigins, none},
    };
    return settings;
}

// Linear search by flag name; the first entry whose flag matches is returned.
const PlatformSetting& PlatformSettingFor(std::string_view flag) {
    for (const PlatformSetting& setting : PlatformSettings()) {
        if (setting.flag == flag) return setting;
    }
    std::abort();  // a flag name typed wrong in the command tree: caught by every test run
}

FlagSpec PlatformFlag(ParsedFlags& flags, std::string_view name, std::string_view help) {
    const PlatformSetting& setting = PlatformSettingFor(name);
    // The pointer to member picks this setting's slot in the parsed flags; the returned spec keeps
    // that slot's address, so `flags` must outlive it.
    std::string& value = flags.*setting.value;
    // Seeded with the default so an unparsed flag already holds a value; PlatformOpts reads the
    // slot only when the flag was changed.
    value = setting.defaultValue();
    return {setting.flag, 0, FlagKind::String, help, &value, value, false, false, setting.variable};
}

platform::Options PlatformOpts(const CommandContext& context) {
    // Commands without a setting's flag still take its variable and default.
    platform::Options options;
    for (const PlatformSetting& setting : PlatformSettings()) {
        // A default seeded by PlatformFlag is not a change, so only a value given on the command
        // line takes the flag path.
        const bool given = context.FlagChanged(setting.flag);
        // Example: with --tag absent, FlagOrEnv gets given=false, the variable TAG and
        // kDefaultTag; with --tag given, it gets given=true and the parsed value.
        options.*setting.field =
            platform::FlagOrEnv(given, setting.variable, given ? context.flags.*setting.value : setting.defaultValue());
    }
    return options;
}

CommandResult FinishPlatform(const Status& status) {
    // A failed Status becomes Fail with its error; success exits with status 0.
    if (!status) return Fail(status.error());
    return ExitStatus{0};
}

platform::Options StackOptions(const CommandContext& context) {
    platform::Options options = PlatformOpts(context);
    // PlatformOpts never sets this field, since the table fills only string fields, so only
    // StackOptions marks it.
    options.publicHostExplicit = PublicHostExplicit(context);
    return options;
}

CommandResult RunWithDocker(const CommandContext& context,
                            const std::function<Status(platform::Execer&, const platform::Options&)>& operation) {
    // Options are resolved before WithReadyDocker runs, and the same options are handed to
    // `operation`.
    return FinishPlatform(platform::WithReadyDocker(PlatformOpts(context), operation));
}

}  // namespace kel::cli
