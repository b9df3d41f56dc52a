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
bool isManualProfile(const std::string& profile) {
    return profile == kMigrateProfile || profile == "legacy-llama-server";
}

composeFile decodeComposeFile(const YAML::Node& root) {
    composeFile file;
    const YAML::Node services = root["services"];
    if (!services || services.IsNull()) return file;
    for (const auto& entry : services) {
        composeService service;
        if (const YAML::Node profiles = entry.second["profiles"]; profiles && !profiles.IsNull()) {
            service.Profiles = profiles.as<std::vector<std::string>>();
        }
        file.Services.emplace(entry.first.as<std::string>(), std::move(service));
    }
    return file;
}

}  // namespace

std::string ComposePath(const std::string& dir) { return JoinPath({dir, "docker-compose.yaml"}); }

std::optional<composeFile> loadComposeFile(const std::string& dir) {
    auto text = ReadFile(ComposePath(dir));
    if (!text) return std::nullopt;
    try {
        const YAML::Node root = YAML::Load(*text);
        if (!root.IsMap() && !root.IsNull()) return std::nullopt;
        return decodeComposeFile(root);
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

bool hasProfile(const composeService& service, const std::string& profile) {
    for (const auto& item : service.Profiles) {
        if (item == profile) return true;
    }
    return false;
}

std::vector<std::string> PrepareComposeServices(const std::string& dir, const std::vector<std::string>& services) {
    std::vector<std::string> canonical = RewriteLLMServiceNames(services);
    if (canonical.empty()) return canonical;
    const auto compose = loadComposeFile(dir);
    if (!compose || compose->Services.empty()) return canonical;
    std::vector<std::string> kept, unknown, oneShots;
    for (auto& name : canonical) {
        const auto found = compose->Services.find(name);
        if (found == compose->Services.end()) {
            unknown.push_back(std::move(name));
        } else if (hasProfile(found->second, kMigrateProfile)) {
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
    const auto compose = loadComposeFile(dir);
    if (!compose || services.empty()) return {};
    std::set<std::string> handled;
    for (const auto& name : services) {
        const auto found = compose->Services.find(name);
        if (found == compose->Services.end()) continue;
        for (const auto& raw : found->second.Profiles) {
            std::string profile = TrimSpace(raw);
            if (profile.empty() || isManualProfile(profile) || !handled.insert(profile).second) continue;
            auto merged = MergeComposeProfile(EnvPath(dir), profile);
            if (!merged) return Fail(merged.error());
            if (merged->changed) PrintStep("COMPOSE_PROFILES={} written to .env", merged->value);
        }
    }
    return {};
}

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

ProfileGateResult ProfileGate(const Catalog& /*catalog*/, const std::string& dir, const std::string& service) {
    const auto compose = loadComposeFile(dir);
    if (!compose) return {};
    const auto found = compose->Services.find(service);
    if (found == compose->Services.end() || found->second.Profiles.empty()) return {};
    std::set<std::string> active;
    if (const char* fromProcess = std::getenv(kProfilesVariable)) {
        for (auto& item : SplitTrimmed(fromProcess, ',')) active.insert(std::move(item));
    }
    for (auto& item : envValues(EnvPath(dir), kProfilesVariable)) active.insert(std::move(item));
    for (const auto& profile : found->second.Profiles) {
        if (!active.contains(profile)) return {true, profile};
    }
    return {};
}

std::vector<std::string> envValues(const std::string& envPath, const std::string& key) {
    std::vector<std::string> values;
    auto pairs = EnvReadAll(envPath);
    if (!pairs) return values;
    for (const auto& pair : *pairs) {
        if (pair.Key != key) continue;
        for (auto& item : SplitTrimmed(pair.Value, ',')) values.push_back(std::move(item));
    }
    return values;
}

}  // namespace kel::platform
