#include "cli/platform_support.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/compose.hpp"

namespace kel::cli {

namespace {

// The operator supplied a public host: on the command line or through PUBLIC_HOST.
bool PublicHostExplicit(const CommandContext& context) {
    const char* fromEnvironment = std::getenv("PUBLIC_HOST");
    return context.FlagChanged("public-host") || (fromEnvironment != nullptr && *fromEnvironment != '\0');
}

}  // namespace

const std::vector<PlatformSetting>& PlatformSettings() {
    static const std::vector<PlatformSetting> settings = {
        {"dir", "INSTALL_DIR", &ParsedFlags::platformDir, &platform::Options::dir},
        {"base-url", "BASE_URL", &ParsedFlags::platformBaseURL, &platform::Options::baseURL},
        {"registry", "REGISTRY", &ParsedFlags::registry, &platform::Options::registry},
        {"tag", "TAG", &ParsedFlags::tag, &platform::Options::tag},
        {"public-host", "PUBLIC_HOST", &ParsedFlags::publicHost, &platform::Options::publicHost},
        {"public-scheme", "PUBLIC_SCHEME", &ParsedFlags::publicScheme, &platform::Options::publicScheme},
        {"client-port", "CLIENT_PORT", &ParsedFlags::clientPort, &platform::Options::clientPort},
        {"centrifugo-port", "CENTRIFUGO_PORT", &ParsedFlags::centrifugoPort, &platform::Options::centrifugoPort},
        {"web-base-url", "WEB_BASE_URL", &ParsedFlags::webBaseURL, &platform::Options::webBaseURL},
        {"centrifugo-ws-url", "CENTRIFUGO_WS_URL", &ParsedFlags::centrifugoWSURL, &platform::Options::centrifugoWSURL},
        {"centrifugo-allowed-origins", "CENTRIFUGO_ALLOWED_ORIGINS", &ParsedFlags::centrifugoAllowedOrigins,
         &platform::Options::centrifugoAllowedOrigins},
    };
    return settings;
}

const PlatformSetting& PlatformSettingFor(std::string_view flag) {
    for (const PlatformSetting& setting : PlatformSettings()) {
        if (setting.flag == flag) return setting;
    }
    std::abort();  // a flag name typed wrong in the command tree: caught by every test run
}

platform::Options PlatformOpts(const CommandContext& context) {
    // Commands without a setting's flag still take its variable and default.
    platform::Options options;
    for (const PlatformSetting& setting : PlatformSettings()) {
        options.*setting.field =
            platform::FlagOrEnv(context.FlagChanged(setting.flag), setting.variable, context.flags.*setting.value);
    }
    return options;
}

CommandResult FinishPlatform(const Status& status) {
    if (!status) return Fail(status.error());
    return ExitStatus{0};
}

platform::Options StackOptions(const CommandContext& context) {
    platform::Options options = PlatformOpts(context);
    options.publicHostExplicit = PublicHostExplicit(context);
    return options;
}

CommandResult RunWithDocker(const CommandContext& context,
                            const std::function<Status(platform::Execer&, const platform::Options&)>& operation) {
    const platform::Options options = PlatformOpts(context);
    platform::RealExecer execer;
    if (auto ready = platform::CheckEnv(execer); !ready) return Fail(ready.error());
    return FinishPlatform(operation(execer, options));
}

}  // namespace kel::cli
