#pragma once

#include <string>

namespace kel::platform {

// The settings every platform operation receives, resolved from flags, environment
// variables and defaults. Passed by value; nothing writes back.
struct Options {
    std::string dir;
    std::string baseURL;
    std::string registry;
    std::string tag;
    std::string publicHost;
    std::string publicScheme;
    std::string clientPort;
    std::string centrifugoPort;
    std::string webBaseURL;
    std::string centrifugoWSURL;
    std::string centrifugoAllowedOrigins;
    bool publicHostExplicit = false;

    // A copy with the empty install directory, base URL, registry, tag, scheme and ports
    // set to their defaults.
    Options WithDefaults() const;
};

// The defaults of the options that have one, used by the flags and by WithDefaults.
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
std::string FlagOrEnv(bool flagGiven, const char* variable, const std::string& flagValue);

}  // namespace kel::platform
