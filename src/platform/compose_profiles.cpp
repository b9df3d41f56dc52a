/*
 * Reads the stack's docker-compose.yaml into a map from service name to its profile list, then
 * uses it to filter requested services, switch on the profiles they need and tell whether a
 * service sits behind an inactive profile. Each entry point reloads the file through
 * LoadComposeFile, so it always sees the file as it is on disk at that call. Unreadable or
 * malformed YAML yields no information rather than an error. Active profiles live in
 * COMPOSE_PROFILES, both in .env and, after MergeComposeProfile, in this process's environment,
 * and ProfileGate takes the union of the two.
 */
#include "platform/compose_profiles.hpp"

#include <cstdlib>
#include <set>

#include <yaml-cpp/yaml.h>

#include "base/console.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"
#include "platform/env_file.hpp"
#include "platform/state.hpp"

namespace kel::platform {

namespace {

constexpr const char* kProfilesVariable = "COMPOSE_PROFILES";
constexpr const char* kMigrateProfile = "migrate";

// Profiles an operator switches on by hand, never because a service needs them.
bool IsManualProfile(const std::string& profile) {
    return profile == kMigrateProfile || profile == "legacy-llama-server";
}

// A missing or null services key gives an empty file, and a service without profiles gets an empty
// list; a profiles value of any other shape makes as<> throw, which LoadComposeFile turns into
// nothing.
ComposeFile DecodeComposeFile(const YAML::Node& root) {
    ComposeFile file;
    const YAML::Node services = root["services"];
    if (!services || services.IsNull()) return file;
    for (const auto& entry : services) {
        ComposeService service;
        if (const YAML::Node profiles = entry.second["profiles"]; profiles && !profiles.IsNull()) {
            service.profiles = profiles.as<std::vector<std::string>>();
        }
        file.services.emplace(entry.first.as<std::string>(), std::move(service));
    }
    return file;
}

}  // namespace

std::string ComposePath(const std::string& dir) { return JoinPath({dir, "docker-compose.yaml"}); }

std::optional<ComposeFile> LoadComposeFile(const std::string& dir) {
    auto text = ReadFile(ComposePath(dir));
    if (!text) return std::nullopt;
    try {
        const YAML::Node root = YAML::Load(*text);
        // An empty document parses as null and is accepted as a file with no services; a top-level
        // sequence or scalar is rejected.
        if (!root.IsMap() && !root.IsNull()) return std::nullopt;
        return DecodeComposeFile(root);
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

bool HasProfile(const ComposeService& service, const std::string& profile) {
    for (const auto& item : service.profiles) {
        if (item == profile) return true;
    }
    return false;
}

std::vector<std::string> PrepareComposeServices(const std::string& dir, const std::vector<std::string>& services) {
    std::vector<std::string> canonical = RewriteLLMServiceNames(services);
    if (canonical.empty()) return canonical;
    const auto compose = LoadComposeFile(dir);
    // Filtering happens only when the compose file is readable and lists services; otherwise the
    // rewritten names pass through unchanged, e.g. a missing file keeps every name.
    if (!compose || compose->services.empty()) return canonical;
    std::vector<std::string> kept, unknown, oneShots;
    for (auto& name : canonical) {
        const auto found = compose->services.find(name);
        if (found == compose->services.end()) {
            unknown.push_back(std::move(name));
        } else if (HasProfile(found->second, kMigrateProfile)) {
            oneShots.push_back(std::move(name));
        } else {
            kept.push_back(std::move(name));
        }
    }
    if (!unknown.empty()) PrintWarning("skipping unknown compose service(s): {}", JoinStrings(unknown, ", "));
    if (!oneShots.empty()) PrintWarning("skipping migrate one-shot(s): {}", JoinStrings(oneShots, ", "));
    return kept;
}

Status ActivateProfilesForServices(const std::string& dir, const std::vector<std::string>& services) {
    const auto compose = LoadComposeFile(dir);
    // A missing or unreadable compose file is not an error: nothing is activated.
    if (!compose || services.empty()) return {};
    std::set<std::string> handled;
    for (const auto& name : services) {
        const auto found = compose->services.find(name);
        if (found == compose->services.end()) continue;
        for (const auto& raw : found->second.profiles) {
            std::string profile = TrimSpace(raw);
            // handled keeps a profile shared by several services from being merged twice, and
            // manual profiles such as migrate are never written.
            if (profile.empty() || IsManualProfile(profile) || !handled.insert(profile).second) continue;
            auto merged = MergeComposeProfile(EnvPath(dir), profile);
            // The first failed merge ends the loop, but profiles merged before it stay written.
            if (!merged) return Fail(merged.error());
            if (merged->changed) PrintStep("COMPOSE_PROFILES={} written to .env", merged->value);
        }
    }
    return {};
}

// Reads only lines that start exactly with "COMPOSE_PROFILES=", through EnvGet. For example,
// current "a, b" plus "c" writes "a, b,c", while adding "b" writes nothing and returns "a, b" with
// changed false.
Result<MergedProfiles> MergeComposeProfile(const std::string& envPath, const std::string& profile) {
    const std::string current = EnvGet(envPath, kProfilesVariable);
    for (const auto& item : SplitTrimmed(current, ',')) {
        if (item == profile) return MergedProfiles{current, false};
    }
    const std::string trimmed = TrimSpace(current);
    const std::string value = trimmed.empty() ? profile : trimmed + "," + profile;
    if (auto written = UpsertEnv(envPath, kProfilesVariable, value); !written) return Fail(written.error());
    ::setenv(kProfilesVariable, value.c_str(), 1);
    return MergedProfiles{value, true};
}

ProfileGateResult ProfileGate(const std::string& dir, const std::string& service) {
    const auto compose = LoadComposeFile(dir);
    if (!compose) return {};
    const auto found = compose->services.find(service);
    // A service missing from the file, or with no profiles, is never gated.
    if (found == compose->services.end() || found->second.profiles.empty()) return {};
    std::set<std::string> active;
    if (const char* fromProcess = std::getenv(kProfilesVariable)) {
        for (auto& item : SplitTrimmed(fromProcess, ',')) active.insert(std::move(item));
    }
    for (auto& item : EnvValues(EnvPath(dir), kProfilesVariable)) active.insert(std::move(item));
    for (const auto& profile : found->second.profiles) {
        // Reports the first profile in file order that neither source activates, e.g. profiles
        // [gpu, extra] with only gpu active gives {true, "extra"}.
        if (!active.contains(profile)) return {true, profile};
    }
    return {};
}

std::vector<std::string> EnvValues(const std::string& envPath, const std::string& key) {
    std::vector<std::string> values;
    auto pairs = EnvReadAll(envPath);
    // An unreadable file gives an empty list; EnvReadAll already keeps one value per key, so at
    // most one pair matches.
    if (!pairs) return values;
    for (const auto& pair : *pairs) {
        if (pair.key != key) continue;
        for (auto& item : SplitTrimmed(pair.value, ',')) values.push_back(std::move(item));
    }
    return values;
}

}  // namespace kel::platform
