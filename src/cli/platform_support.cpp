#include "cli/platform_support.hpp"

#include <cstdlib>

#include "platform/compose.hpp"

namespace kel::cli {

namespace {

// The operator supplied a public host: on the command line or through PUBLIC_HOST.
bool publicHostExplicit(const CommandContext& context) {
    const char* fromEnvironment = std::getenv("PUBLIC_HOST");
    return context.flagChanged("public-host") || (fromEnvironment != nullptr && *fromEnvironment != '\0');
}

}  // namespace

platform::Options platformOpts(const CommandContext& context) {
    const ParsedFlags& f = context.flags;
    const auto resolve = [&](const char* flag, const char* variable, const std::string& value) {
        return platform::flagOrEnv(context.flagChanged(flag), variable, value);
    };
    platform::Options options;
    options.Dir = resolve("dir", "INSTALL_DIR", f.platformDir);
    options.BaseURL = resolve("base-url", "BASE_URL", f.platformBaseURL);
    options.Registry = resolve("registry", "REGISTRY", f.registry);
    options.Tag = resolve("tag", "TAG", f.tag);
    options.PublicHost = resolve("public-host", "PUBLIC_HOST", f.publicHost);
    options.PublicScheme = resolve("public-scheme", "PUBLIC_SCHEME", f.publicScheme);
    options.ClientPort = resolve("client-port", "CLIENT_PORT", f.clientPort);
    options.CentrifugoPort = resolve("centrifugo-port", "CENTRIFUGO_PORT", f.centrifugoPort);
    options.WebBaseURL = resolve("web-base-url", "WEB_BASE_URL", f.webBaseURL);
    options.CentrifugoWSURL = resolve("centrifugo-ws-url", "CENTRIFUGO_WS_URL", f.centrifugoWSURL);
    options.CentrifugoAllowedOrigins =
        resolve("centrifugo-allowed-origins", "CENTRIFUGO_ALLOWED_ORIGINS", f.centrifugoAllowedOrigins);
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

}  // namespace kel::cli
