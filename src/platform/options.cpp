#include "platform/options.hpp"

#include <cstdlib>

#include "base/file_server_url.hpp"

namespace kel::platform {

std::string DefaultBaseURL() { return FileServerURL() + "/services/prod"; }

std::string DefaultDepsURL() { return FileServerURL() + "/deps"; }

Options Options::withDefaults() const {
    Options filled = *this;
    const auto fill = [](std::string& field, const std::string& fallback) {
        if (field.empty()) field = fallback;
    };
    fill(filled.Dir, kDefaultDir);
    fill(filled.BaseURL, DefaultBaseURL());
    fill(filled.Registry, kDefaultRegistry);
    fill(filled.Tag, kDefaultTag);
    fill(filled.PublicScheme, kDefaultPublicScheme);
    fill(filled.ClientPort, kDefaultClientPort);
    fill(filled.CentrifugoPort, kDefaultCentrifugoPort);
    return filled;
}

std::string flagOrEnv(bool flagGiven, const char* variable, const std::string& flagValue) {
    if (flagGiven) return flagValue;
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
    return flagValue;
}

}  // namespace kel::platform
