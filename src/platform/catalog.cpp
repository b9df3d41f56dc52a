/*
 * Loads the services catalogue. ParseCatalog has yaml-cpp build a node tree and hands it to
 * DecodeCatalog. DecodeCatalog throws YAML::Exception on any shape error, and ParseCatalog turns
 * that into a failure that names the file. Only a decoded catalogue goes through Validate. The
 * query methods read the `directions` map, and Resolve expands `dependencies` transitively.
 * Validate(services) and Resolve first pass each name through CanonicalLLMService.
 */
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
void RequireMap(const YAML::Node& node, std::string_view what) {
    // An absent or null node passes; only a present node of another kind throws.
    if (node && !node.IsNull() && !node.IsMap())
        throw YAML::Exception(node.Mark(), std::string(what) + " must be a mapping");
}

std::vector<std::string> ReadNames(const YAML::Node& node, std::string_view what) {
    std::vector<std::string> names;
    // An absent or null list reads as empty, which Validate later rejects for a direction's
    // services.
    if (!node || node.IsNull()) return names;
    if (!node.IsSequence()) throw YAML::Exception(node.Mark(), std::string(what) + " must be a sequence");
    for (const auto& item : node) {
        // Nested lists or maps inside the list are rejected with the item's own position.
        if (!item.IsScalar()) throw YAML::Exception(item.Mark(), std::string(what) + " must hold names");
        names.push_back(item.as<std::string>());
    }
    return names;
}

Catalog DecodeCatalog(const YAML::Node& root) {
    Catalog catalog;
    RequireMap(root, "the catalog");
    // An empty document decodes to a default Catalog (version 0, no directions), which Validate
    // then rejects as having no directions.
    if (!root || root.IsNull()) return catalog;
    if (const auto version = root["version"]; version && !version.IsNull())
        catalog.version = version.as<std::int64_t>();
    const auto directions = root["directions"];
    RequireMap(directions, "directions");
    if (directions && directions.IsMap()) {
        for (const auto& entry : directions) {
            Direction direction;
            RequireMap(entry.second, "a direction");
            // A null direction value passes RequireMap and yields an empty Direction, which
            // Validate rejects as having no services.
            if (entry.second.IsMap()) {
                if (const auto description = entry.second["description"]; description && !description.IsNull()) {
                    if (!description.IsScalar()) throw YAML::Exception(description.Mark(), "description must be text");
                    direction.description = description.as<std::string>();
                }
                direction.services = ReadNames(entry.second["services"], "services");
            }
            catalog.directions[entry.first.as<std::string>()] = std::move(direction);
        }
    }
    const auto dependencies = root["dependencies"];
    RequireMap(dependencies, "dependencies");
    if (dependencies && dependencies.IsMap()) {
        for (const auto& entry : dependencies) {
            // A null dependency list reads as "needs nothing".
            catalog.dependencies[entry.first.as<std::string>()] = ReadNames(entry.second, "a dependency list");
        }
    }
    return catalog;
}

std::vector<std::string> Sorted(const std::set<std::string>& names) { return {names.begin(), names.end()}; }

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
        // YAML::Load throws a YAML::Exception on syntax errors too, so syntax and shape problems
        // share the "parse catalog <path>: …" message.
        catalog = DecodeCatalog(YAML::Load(text));
    } catch (const YAML::Exception& e) {
        return Fail("parse catalog " + path + ": " + e.what());
    }
    if (auto valid = catalog.Validate(); !valid) return Fail(valid.error());
    return catalog;
}

Result<Catalog> LoadCatalog(const std::string& path) {
    auto text = ReadFile(path);
    if (!text) return Fail(text.error().Wrap("read catalog " + path));
    return ParseCatalog(*text, path);
}

Status Catalog::Validate() const {
    // An absent version stays 0 and passes; only versions above kSupportedVersion fail.
    if (version > kSupportedVersion) {
        return Fail(
            fmt::format("catalog version {} is newer than supported {} — update kel", version, kSupportedVersion));
    }
    if (directions.empty()) return Fail("catalog has no directions");
    if (!directions.contains(kCore)) return Fail("catalog must contain the " + GoQuote(kCore) + " direction");
    // Maps each service to the first direction listing it. A service listed twice, even twice in
    // the same direction, fails here.
    std::map<std::string, std::string> owner;
    for (const auto& [name, direction] : directions) {
        if (direction.services.empty()) return Fail("direction " + GoQuote(name) + " has no services");
        for (const std::string& service : direction.services) {
            if (const auto seen = owner.find(service); seen != owner.end()) {
                return Fail("service " + GoQuote(service) + " listed in both " + GoQuote(seen->second) + " and " +
                            GoQuote(name));
            }
            owner.emplace(service, name);
        }
    }
    // `owner` is complete before this loop, so a dependency may name a service of any direction.
    // Both the key and every needed service must be known.
    for (const auto& [service, needs] : dependencies) {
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
    // Example: directions {b, core, a} give core, a, b; std::map supplies the ascending order of
    // the rest.
    if (directions.contains(kCore)) names.emplace_back(kCore);
    for (const auto& [name, direction] : directions) {
        if (name != kCore) names.push_back(name);
    }
    return names;
}

std::vector<std::string> Catalog::Services(const std::string& direction) const {
    const auto found = directions.find(direction);
    // An unknown direction gives an empty list, not an error.
    return found == directions.end() ? std::vector<std::string>{} : found->second.services;
}

std::string Catalog::Description(const std::string& direction) const {
    const auto found = directions.find(direction);
    return found == directions.end() ? "" : found->second.description;
}

std::string Catalog::DirectionOf(const std::string& service) const {
    // Scans directions in name order. After Validate, at most one direction lists a given service,
    // and "" means none does.
    for (const auto& [name, direction] : directions) {
        if (std::find(direction.services.begin(), direction.services.end(), service) != direction.services.end()) {
            return name;
        }
    }
    return "";
}

bool Catalog::HasService(const std::string& service) const { return !DirectionOf(service).empty(); }

Result<std::vector<std::string>> Catalog::ServicesOf(const std::vector<std::string>& directions) const {
    std::set<std::string> services;
    for (const std::string& name : directions) {
        // `this->` is needed because the parameter shadows the member of the same name.
        const auto found = this->directions.find(name);
        if (found == this->directions.end()) return Fail("unknown direction " + GoQuote(name));
        // The set drops services shared by the named directions and sorts the result.
        services.insert(found->second.services.begin(), found->second.services.end());
    }
    return Sorted(services);
}

std::vector<std::string> Catalog::CoreDirectionServices() const {
    // An unknown-direction failure becomes an empty list; a validated catalogue always has "core".
    return ServicesOf({kCore}).value_or(std::vector<std::string>{});
}

std::vector<std::string> Catalog::AllServices() const {
    std::set<std::string> services;
    for (const auto& [name, direction] : directions)
        services.insert(direction.services.begin(), direction.services.end());
    return Sorted(services);
}

Status Catalog::Validate(const std::vector<std::string>& services) const {
    // AllServices is sorted, which binary_search needs.
    const std::vector<std::string> all = AllServices();
    for (const std::string& given : services) {
        // The canonical name is what gets checked and reported, so "llama-server" passes when
        // "llama-planner" is listed.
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
    // Pushed in reverse, so the stack pops names in the given order. The same holds for dependency
    // lists; the final result is sorted anyway.
    for (auto given = services.rbegin(); given != services.rend(); ++given)
        pending.push_back(CanonicalLLMService(*given));
    while (!pending.empty()) {
        std::string name = std::move(pending.back());
        pending.pop_back();
        // Already-visited names are skipped, so cycles end. Example: a→b and b→a: pop a, push b;
        // pop b, push a; pop a is skipped, giving {a, b}.
        if (!visited.insert(name).second) continue;
        // Dependency names are used as they stand, without canonical mapping; Catalog::Validate
        // already required them to be listed services.
        if (const auto needs = dependencies.find(name); needs != dependencies.end()) {
            pending.insert(pending.end(), needs->second.rbegin(), needs->second.rend());
        }
    }
    return Sorted(visited);
}

}  // namespace kel::platform
