#include "cli/platform_support.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/compose.hpp"

namespace kel::cli {

namespace {

// The operator supplied a public host: on the command line or through PUBLIC_HOST.
bool publicHostExplicit(const CommandContext& context) {
    const char* fromEnvironment = std::getenv("PUBLIC_HOST");
    return context.flagChanged("public-host") || (fromEnvironment != nullptr && *fromEnvironment != '\0');
}

}  // namespace

const std::vector<PlatformSetting>& PlatformSettings() {
    static const std::vector<PlatformSetting> settings = {
        {"dir", "INSTALL_DIR", &ParsedFlags::platformDir, &platform::Options::Dir},
        {"base-url", "BASE_URL", &ParsedFlags::platformBaseURL, &platform::Options::BaseURL},
        {"registry", "REGISTRY", &ParsedFlags::registry, &platform::Options::Registry},
        {"tag", "TAG", &ParsedFlags::tag, &platform::Options::Tag},
        {"public-host", "PUBLIC_HOST", &ParsedFlags::publicHost, &platform::Options::PublicHost},
        {"public-scheme", "PUBLIC_SCHEME", &ParsedFlags::publicScheme, &platform::Options::PublicScheme},
        {"client-port", "CLIENT_PORT", &ParsedFlags::clientPort, &platform::Options::ClientPort},
        {"centrifugo-port", "CENTRIFUGO_PORT", &ParsedFlags::centrifugoPort, &platform::Options::CentrifugoPort},
        {"web-base-url", "WEB_BASE_URL", &ParsedFlags::webBaseURL, &platform::Options::WebBaseURL},
        {"centrifugo-ws-url", "CENTRIFUGO_WS_URL", &ParsedFlags::centrifugoWSURL, &platform::Options::CentrifugoWSURL},
        {"centrifugo-allowed-origins", "CENTRIFUGO_ALLOWED_ORIGINS", &ParsedFlags::centrifugoAllowedOrigins,
         &platform::Options::CentrifugoAllowedOrigins},
    };
    return settings;
}

const PlatformSetting& PlatformSettingFor(std::string_view flag) {
    for (const PlatformSetting& setting : PlatformSettings()) {
        if (setting.flag == flag) return setting;
    }
    std::abort();  // a flag name typed wrong in the command tree: caught by every test run
}

platform::Options platformOpts(const CommandContext& context) {
    // Commands without a setting's flag still take its variable and default.
    platform::Options options;
    for (const PlatformSetting& setting : PlatformSettings()) {
        options.*setting.field =
            platform::flagOrEnv(context.flagChanged(setting.flag), setting.variable, context.flags.*setting.value);
    }
    return options;
}

CommandResult finishPlatform(const Status& status) {
    if (!status) return Fail(status.error());
    return ExitStatus{0};
}

platform::Options stackOptions(const CommandContext& context) {
    platform::Options options = platformOpts(context);
    options.PublicHostExplicit = publicHostExplicit(context);
    return options;
}

CommandResult runWithDocker(const CommandContext& context,
                            const std::function<Status(platform::Execer&, const platform::Options&)>& operation) {
    const platform::Options options = platformOpts(context);
    platform::realExecer execer;
    if (auto ready = platform::CheckEnv(execer); !ready) return Fail(ready.error());
    return finishPlatform(operation(execer, options));
}

}  // namespace kel::cli
