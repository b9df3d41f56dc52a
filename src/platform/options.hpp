#pragma once

#include <string>

namespace kel::platform {

// The settings every platform operation receives, resolved from flags, environment
// variables and defaults. Passed by value; nothing writes back.
struct Options {
    std::string Dir;
    std::string BaseURL;
    std::string Registry;
    std::string Tag;
    std::string PublicHost;
    std::string PublicScheme;
    std::string ClientPort;
    std::string CentrifugoPort;
    std::string WebBaseURL;
    std::string CentrifugoWSURL;
    std::string CentrifugoAllowedOrigins;
    bool PublicHostExplicit = false;

    // A copy with the empty install directory, base URL, registry, tag, scheme and ports
    // set to their defaults.
    Options withDefaults() const;
};

// The defaults of the options that have one, used by the flags and by withDefaults.
inline constexpr const char* kDefaultDir = "/opt/tarnwick";
inline constexpr const char* kDefaultRegistry = "brasvik";
inline constexpr const char* kDefaultTag = "latest";
inline constexpr const char* kDefaultPublicScheme = "http";
inline constexpr const char* kDefaultClientPort = "18080";
inline constexpr const char* kDefaultCentrifugoPort = "18100";

std::string DefaultBaseURL();
// Where dependency archives such as minio.tgz live on the default file server.
std::string DefaultDepsURL();

// A flag given on the command line wins, even when empty; else a non-empty environment
// variable; else the flag's current value, which is its default.
std::string flagOrEnv(bool flagGiven, const char* variable, const std::string& flagValue);

}  // namespace kel::platform
