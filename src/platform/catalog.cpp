#include "platform/catalog.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/paths.hpp"

namespace kel::platform {

namespace {

constexpr const char* kCore = "core";

// Reads a node that must be a mapping (or absent/null, which reads as empty).
void requireMap(const YAML::Node& node, std::string_view what) {
    if (node && !node.IsNull() && !node.IsMap())
        throw YAML::Exception(node.Mark(), std::string(what) + " must be a mapping");
}

std::vector<std::string> readNames(const YAML::Node& node, std::string_view what) {
    std::vector<std::string> names;
    if (!node || node.IsNull()) return names;
    if (!node.IsSequence()) throw YAML::Exception(node.Mark(), std::string(what) + " must be a sequence");
    for (const auto& item : node) {
        if (!item.IsScalar()) throw YAML::Exception(item.Mark(), std::string(what) + " must hold names");
        names.push_back(item.as<std::string>());
    }
    return names;
}

Catalog decodeCatalog(const YAML::Node& root) {
    Catalog catalog;
    requireMap(root, "the catalog");
    if (!root || root.IsNull()) return catalog;
    if (const auto version = root["version"]; version && !version.IsNull())
        catalog.Version = version.as<std::int64_t>();
    const auto directions = root["directions"];
    requireMap(directions, "directions");
    if (directions && directions.IsMap()) {
        for (const auto& entry : directions) {
            Direction direction;
            requireMap(entry.second, "a direction");
            if (entry.second.IsMap()) {
                if (const auto description = entry.second["description"]; description && !description.IsNull()) {
                    if (!description.IsScalar()) throw YAML::Exception(description.Mark(), "description must be text");
                    direction.Description = description.as<std::string>();
                }
                direction.Services = readNames(entry.second["services"], "services");
            }
            catalog.Directions[entry.first.as<std::string>()] = std::move(direction);
        }
    }
    const auto dependencies = root["dependencies"];
    requireMap(dependencies, "dependencies");
    if (dependencies && dependencies.IsMap()) {
        for (const auto& entry : dependencies) {
            catalog.Dependencies[entry.first.as<std::string>()] = readNames(entry.second, "a dependency list");
        }
    }
    return catalog;
}

std::vector<std::string> sorted(const std::set<std::string>& names) { return {names.begin(), names.end()}; }

}  // namespace

std::string CatalogPath(const std::string& dir) { return JoinPath({dir, "services.yaml"}); }

std::string CanonicalLLMService(const std::string& name) {
    if (name == "llama-server") return "llama-planner";
    if (name == "velkarin-web") return "velkarin_web";
    return name;
}

Result<Catalog> ParseCatalog(const std::string& text, const std::string& path) {
    Catalog catalog;
    try {
        catalog = decodeCatalog(YAML::Load(text));
    } catch (const YAML::Exception& e) {
        return Fail("parse catalog " + path + ": " + e.what());
    }
    if (auto valid = catalog.validate(); !valid) return Fail(valid.error());
    return catalog;
}

Result<Catalog> LoadCatalog(const std::string& path) {
    auto text = ReadFile(path);
    if (!text) return Fail(text.error().wrap("read catalog " + path));
    return ParseCatalog(*text, path);
}

Status Catalog::validate() const {
    if (Version > kSupportedVersion) {
        return Fail(
            fmt::format("catalog version {} is newer than supported {} — update kel", Version, kSupportedVersion));
    }
    if (Directions.empty()) return Fail("catalog has no directions");
    if (!Directions.contains(kCore)) return Fail("catalog must contain the " + GoQuote(kCore) + " direction");
    std::map<std::string, std::string> owner;
    for (const auto& [name, direction] : Directions) {
        if (direction.Services.empty()) return Fail("direction " + GoQuote(name) + " has no services");
        for (const std::string& service : direction.Services) {
            if (const auto seen = owner.find(service); seen != owner.end()) {
                return Fail("service " + GoQuote(service) + " listed in both " + GoQuote(seen->second) + " and " +
                            GoQuote(name));
            }
            owner.emplace(service, name);
        }
    }
    for (const auto& [service, needs] : Dependencies) {
        if (!owner.contains(service)) return Fail("dependency entry for unknown service " + GoQuote(service));
        for (const std::string& need : needs) {
            if (!owner.contains(need)) {
                return Fail("service " + GoQuote(service) + " depends on unknown service " + GoQuote(need));
            }
        }
    }
    return {};
}

std::vector<std::string> Catalog::DirectionNames() const {
    std::vector<std::string> names;
    if (Directions.contains(kCore)) names.emplace_back(kCore);
    for (const auto& [name, direction] : Directions) {
        if (name != kCore) names.push_back(name);
    }
    return names;
}

std::vector<std::string> Catalog::Services(const std::string& direction) const {
    const auto found = Directions.find(direction);
    return found == Directions.end() ? std::vector<std::string>{} : found->second.Services;
}

std::string Catalog::Description(const std::string& direction) const {
    const auto found = Directions.find(direction);
    return found == Directions.end() ? "" : found->second.Description;
}

std::string Catalog::DirectionOf(const std::string& service) const {
    for (const auto& [name, direction] : Directions) {
        if (std::find(direction.Services.begin(), direction.Services.end(), service) != direction.Services.end()) {
            return name;
        }
    }
    return "";
}

bool Catalog::HasService(const std::string& service) const { return !DirectionOf(service).empty(); }

Result<std::vector<std::string>> Catalog::ServicesOf(const std::vector<std::string>& directions) const {
    std::set<std::string> services;
    for (const std::string& name : directions) {
        const auto found = Directions.find(name);
        if (found == Directions.end()) return Fail("unknown direction " + GoQuote(name));
        services.insert(found->second.Services.begin(), found->second.Services.end());
    }
    return sorted(services);
}

std::vector<std::string> Catalog::CoreDirectionServices() const {
    return ServicesOf({kCore}).value_or(std::vector<std::string>{});
}

std::vector<std::string> Catalog::AllServices() const {
    std::set<std::string> services;
    for (const auto& [name, direction] : Directions)
        services.insert(direction.Services.begin(), direction.Services.end());
    return sorted(services);
}

Status Catalog::Validate(const std::vector<std::string>& services) const {
    const std::vector<std::string> all = AllServices();
    for (const std::string& given : services) {
        const std::string name = CanonicalLLMService(given);
        if (!std::binary_search(all.begin(), all.end(), name)) {
            return Fail("unknown service " + GoQuote(name) + " (see services.yaml)");
        }
    }
    return {};
}

Result<std::vector<std::string>> Catalog::Resolve(const std::vector<std::string>& services) const {
    if (auto valid = Validate(services); !valid) return Fail(valid.error());
    // An explicit stack: a dependency chain as long as the catalogue must not exhaust ours.
    std::set<std::string> visited;
    std::vector<std::string> pending;
    for (auto given = services.rbegin(); given != services.rend(); ++given)
        pending.push_back(CanonicalLLMService(*given));
    while (!pending.empty()) {
        std::string name = std::move(pending.back());
        pending.pop_back();
        if (!visited.insert(name).second) continue;
        if (const auto needs = Dependencies.find(name); needs != Dependencies.end()) {
            pending.insert(pending.end(), needs->second.rbegin(), needs->second.rend());
        }
    }
    return sorted(visited);
}

}  // namespace kel::platform
