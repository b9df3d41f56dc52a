#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"

// The stack's list of services (services.yaml): directions, their services and who needs whom.
namespace kel::platform {

struct Direction {
    std::string description;
    std::vector<std::string> services;  // in menu order
};

struct Catalog {
    static constexpr std::int64_t kSupportedVersion = 1;

    std::int64_t version = 0;
    std::map<std::string, Direction> directions;
    std::map<std::string, std::vector<std::string>> dependencies;

    // The structural invariants; the first violation found.
    Status Validate() const;

    // "core" first, then the others in ascending order.
    std::vector<std::string> DirectionNames() const;
    std::vector<std::string> Services(const std::string& direction) const;
    std::string Description(const std::string& direction) const;
    std::string DirectionOf(const std::string& service) const;
    bool HasService(const std::string& service) const;
    // The union of the named directions' services, sorted.
    Result<std::vector<std::string>> ServicesOf(const std::vector<std::string>& directions) const;
    std::vector<std::string> CoreDirectionServices() const;
    std::vector<std::string> AllServices() const;
    // Every name (legacy names mapped) must be a listed service.
    Status Validate(const std::vector<std::string>& services) const;
    // The services with everything they need, directly or not, sorted. Cycles are harmless.
    Result<std::vector<std::string>> Resolve(const std::vector<std::string>& services) const;
};

std::string CatalogPath(const std::string& dir);
Result<Catalog> LoadCatalog(const std::string& path);
// Parses catalogue text; `path` only names the file in messages.
Result<Catalog> ParseCatalog(const std::string& text, const std::string& path);

// "llama-server" → "llama-planner", "velkarin-web" → "velkarin_web", others unchanged.
std::string CanonicalLLMService(const std::string& name);

}  // namespace kel::platform
