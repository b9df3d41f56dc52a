#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "platform/env_file.hpp"
#include "platform/options.hpp"

// The `.env` of a fresh install: generated secrets and the fixed template.
namespace kel::platform {

struct SecretSet {
    std::string dbPassword;
    std::string minioRootPassword;
    std::string serviceToken;
    std::string centrifugoAPIKey;
    std::string searxngSecret;
    std::string jwtSecret;
    std::string sessionSecret;
    std::string encryptionKey;
};

// Eight values from the OS random source; the first failure is returned.
Result<SecretSet> GenerateSecrets();

// Fills the template and writes it, mode 0600, as the install directory's `.env`.
Status WriteNewEnv(const PublicURLs& urls, const Options& options, std::int64_t installUnixSeconds,
                   const SecretSet& secrets);

}  // namespace kel::platform
