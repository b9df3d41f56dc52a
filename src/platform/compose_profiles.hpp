#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "platform/catalog.hpp"

// What the stack's compose file says about services and profiles, and the switching on of
// the profiles that chosen services need.
namespace kel::platform {

struct ComposeService {
    std::vector<std::string> profiles;  // file order
};

struct ComposeFile {
    std::map<std::string, ComposeService> services;
};

std::string ComposePath(const std::string& dir);

// Nothing when the file cannot be read or its services/profiles are not of the expected shape.
std::optional<ComposeFile> LoadComposeFile(const std::string& dir);

bool HasProfile(const ComposeService& service, const std::string& profile);

// The canonical list without names the compose file lacks and without migrate one-shots,
// each group named in a warning.
std::vector<std::string> PrepareComposeServices(const std::string& dir, const std::vector<std::string>& services);

// Adds every profile the services need (bar the manual ones) to COMPOSE_PROFILES.
Status ActivateProfilesForServices(const std::string& dir, const std::vector<std::string>& services);

struct MergedProfiles {
    std::string value;
    bool changed = false;
};

// Appends the profile to COMPOSE_PROFILES in `.env` and in this process's environment, so
// every later compose call sees it.
Result<MergedProfiles> MergeComposeProfile(const std::string& envPath, const std::string& profile);

struct ProfileGateResult {
    bool gated = false;
    std::string profile;  // the first profile of the service that is not active
};

// Whether the compose file puts the service behind a profile that is not active, in this
// process's environment or in `.env`.
ProfileGateResult ProfileGate(const std::string& dir, const std::string& service);

// The trimmed, non-empty comma-separated items of `key`'s value in the `.env` file (the last
// line that sets it, as Compose reads it).
std::vector<std::string> EnvValues(const std::string& envPath, const std::string& key);

}  // namespace kel::platform
