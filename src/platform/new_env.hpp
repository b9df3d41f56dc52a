#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "platform/env_file.hpp"
#include "platform/options.hpp"

// The `.env` of a fresh install: generated secrets and the fixed template.
namespace kel::platform {

struct SecretSet {
    std::string DBPassword;
    std::string MinioRootPassword;
    std::string ServiceToken;
    std::string CentrifugoAPIKey;
    std::string SearxngSecret;
    std::string JWTSecret;
    std::string SessionSecret;
    std::string EncryptionKey;
};

// Eight values from the OS random source; the first failure is returned.
Result<SecretSet> generateSecrets();

// Fills the template and writes it, mode 0600, as the install directory's `.env`.
Status writeNewEnv(const PublicURLs& urls, const Options& options, std::int64_t installUnixSeconds,
                   const SecretSet& secrets);

}  // namespace kel::platform
