/*
 * Supplies the default file server locations and fills unset option fields from their defaults.
 */
#include "platform/options.hpp"

#include <cstdlib>

#include "base/file_server_url.hpp"

namespace kel::platform {

std::string DefaultBaseURL() { return FileServerURL() + "/services/prod"; }

std::string DefaultDepsURL() { return FileServerURL() + "/deps"; }

// Only empty fields change, so an explicit value always survives; publicHost and the web and
// Centrifugo URLs and origins are left as given.
Options Options::WithDefaults() const {
    Options filled = *this;
    const auto fill = [](std::string& field, const std::string& fallback) {
        if (field.empty()) field = fallback;
    };
    fill(filled.dir, kDefaultDir);
    fill(filled.baseURL, DefaultBaseURL());
    fill(filled.registry, kDefaultRegistry);
    fill(filled.tag, kDefaultTag);
    fill(filled.publicScheme, kDefaultPublicScheme);
    fill(filled.clientPort, kDefaultClientPort);
    fill(filled.centrifugoPort, kDefaultCentrifugoPort);
    return filled;
}

std::string FlagOrEnv(bool flagGiven, const char* variable, const std::string& flagValue) {
    if (flagGiven) return flagValue;
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
    return flagValue;
}

}  // namespace kel::platform
