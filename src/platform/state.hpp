#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/execer.hpp"

// The install state (.kel-state.json): which services this installation runs.
namespace kel::platform {

inline constexpr const char* kStateFileName = ".kel-state.json";

struct State {
    std::int64_t manifestVersion = 0;
    std::string installedAt;
    std::vector<std::string> services;
    std::string tag;
    std::string registry;
    std::string previousTag;

    bool operator==(const State&) const = default;

    // Copies with the services added (sorted union) or removed (order kept), canonical form.
    State WithServices(const std::vector<std::string>& names) const;
    State WithoutServices(const std::vector<std::string>& names) const;
};

std::string StatePath(const std::string& dir);
bool IsDroppedLLMService(const std::string& name);

// Legacy names mapped, retired sidecars dropped, repeats removed; first occurrences keep
// their places.
std::vector<std::string> RewriteLLMServiceNames(const std::vector<std::string>& services);

// Services whose images are built by the stack (not outside vendors' images).
std::vector<std::string> PullableServices(const std::vector<std::string>& services);

// No file is no state, not an error. Services come back in canonical form.
Result<std::optional<State>> LoadState(const std::string& dir);
// Fills installedAt when empty, normalises the services and replaces the file in one step.
Status SaveState(const std::string& dir, State& state);

std::string EncodeState(const State& state);

// Service names from `docker compose ps --format json` output: one JSON array, or one
// object per line with other text mixed in.
std::vector<std::string> ParseComposePS(const std::string& output);

// One container of `docker compose ps --all --format json`.
struct PsEntry {
    std::string service;
    std::string state;
    std::string image;
    bool operator==(const PsEntry&) const = default;
};

// The rows as decoded, in output order: one JSON array, or else one object per line with
// lines that do not decode skipped.
std::vector<PsEntry> ParsePsEntries(const std::string& output);

// The installed set as Docker Compose sees it, canonical and sorted; empty when unknown.
std::vector<std::string> RecoverInstalledServices(Execer& execer, const std::string& dir);

}  // namespace kel::platform
