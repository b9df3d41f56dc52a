/*
 * Reads and writes the install state file and keeps the service names in it canonical. LoadState
 * parses the JSON, copies the scalar fields and passes the service list through
 * RewriteLLMServiceNames. SaveState normalises again, stamps installedAt when empty and replaces
 * the file in one step, so the names on disk and in memory match. The file also decodes `docker
 * compose ps` JSON into PsEntry rows, read either as one array or one object per line. The status
 * table, the upgrade and recovery from containers all rely on these rows.
 */
#include "platform/state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <optional>
#include <set>

#include "base/files.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "base/rfc3339.hpp"
#include "base/strings.hpp"
#include "platform/catalog.hpp"

namespace kel::platform {

namespace {

// Services whose images come from outside the stack; PullableServices leaves them out. The array
// bound must equal the number of names.
constexpr std::array<const char*, 10> kExternalImageServices{
    "postgres", "nats",          "minio",         "minio-init", "centrifugo",
    "searxng",  "llama-planner", "llama-diagram", "llama-fill", "llama-server"};

Result<std::vector<std::string>> ReadServiceList(const json_read::Json& object) {
    std::vector<std::string> services;
    // An absent or null `services` key reads as an empty list, not an error.
    if (!object.contains("services") || object["services"].is_null()) return services;
    const auto& list = object["services"];
    // The error names the JSON type that was found, for example "cannot read object as the service
    // list".
    if (!list.is_array()) return Fail("cannot read " + std::string(list.type_name()) + " as the service list");
    for (const auto& item : list) {
        if (!item.is_string()) return Fail("cannot read " + std::string(item.type_name()) + " as a service name");
        services.push_back(item.get<std::string>());
    }
    return services;
}

}  // namespace

std::string StatePath(const std::string& dir) { return JoinPath({dir, kStateFileName}); }

bool IsDroppedLLMService(const std::string& name) {
    return name == "llama-planner" || name == "llama-diagram" || name == "llama-fill";
}

// Each name is canonicalised before the duplicate check. For names CanonicalLLMService leaves
// unchanged, b, a, b becomes b, a.
std::vector<std::string> RewriteLLMServiceNames(const std::vector<std::string>& services) {
    std::vector<std::string> canonical;
    std::set<std::string> taken;
    for (const std::string& given : services) {
        std::string name = CanonicalLLMService(given);
        if (IsDroppedLLMService(name) || !taken.insert(name).second) continue;
        canonical.push_back(std::move(name));
    }
    return canonical;
}

// Names are matched in canonical form, but each kept entry keeps the spelling it was given.
std::vector<std::string> PullableServices(const std::vector<std::string>& services) {
    std::vector<std::string> pullable;
    for (const std::string& service : services) {
        const std::string name = CanonicalLLMService(service);
        if (std::find(kExternalImageServices.begin(), kExternalImageServices.end(), name) ==
            kExternalImageServices.end()) {
            pullable.push_back(service);
        }
    }
    return pullable;
}

// A std::set both removes repeats and sorts, so the result is ascending whatever order the two
// lists had.
State State::WithServices(const std::vector<std::string>& names) const {
    State next = *this;
    std::set<std::string> all;
    for (const auto* list : {&services, &names}) {
        for (const std::string& name : *list) {
            const std::string canonical = CanonicalLLMService(name);
            if (!IsDroppedLLMService(canonical)) all.insert(canonical);
        }
    }
    next.services.assign(all.begin(), all.end());
    return next;
}

// Unlike WithServices, the current order is kept: only matching names and dropped services leave
// the list.
State State::WithoutServices(const std::vector<std::string>& names) const {
    State next = *this;
    std::set<std::string> removed;
    for (const std::string& name : names) removed.insert(CanonicalLLMService(name));
    next.services.clear();
    for (const std::string& service : services) {
        const std::string canonical = CanonicalLLMService(service);
        if (!IsDroppedLLMService(canonical) && !removed.contains(canonical)) next.services.push_back(canonical);
    }
    return next;
}

std::string EncodeState(const State& state) {
    // 2 is passed to JsonWriter as its indent width.
    JsonWriter out(2);
    out.BeginObject().Key("manifest_version").Int(state.manifestVersion).Key("installed_at").String(state.installedAt);
    out.Key("services").BeginArray();
    for (const std::string& service : state.services) out.String(service);
    out.EndArray();
    // The optional strings are written only when non-empty, so an empty tag leaves no key in the
    // file.
    if (!state.tag.empty()) out.Key("tag").String(state.tag);
    if (!state.registry.empty()) out.Key("registry").String(state.registry);
    if (!state.previousTag.empty()) out.Key("previous_tag").String(state.previousTag);
    out.EndObject();
    // The trailing newline ends the file with a line break.
    return out.Text() + "\n";
}

Result<std::optional<State>> LoadState(const std::string& dir) {
    const std::string path = StatePath(dir);
    auto text = ReadFile(path);
    if (!text) {
        // A missing file means no install yet; it returns an empty optional as a success, unlike
        // any other read error.
        if (text.error().code() == std::errc::no_such_file_or_directory) return std::optional<State>{};
        return Fail(text.error().Wrap("read " + path));
    }
    // Every parse failure below is wrapped with the file path.
    const auto parseFailure = [&](const Error& error) { return Fail(error.Wrap("parse " + path)); };
    auto json = json_read::Parse(*text);
    if (!json) return parseFailure(json.error());
    if (auto isObject = json_read::RequireObject(*json, "the install state"); !isObject)
        return parseFailure(isObject.error());
    State state;
    // The fields are read in this order, and the first failure returns before services are read.
    for (Status read : {json_read::Field(*json, "manifest_version", state.manifestVersion),
                        json_read::Field(*json, "installed_at", state.installedAt),
                        json_read::Field(*json, "tag", state.tag), json_read::Field(*json, "registry", state.registry),
                        json_read::Field(*json, "previous_tag", state.previousTag)}) {
        if (!read) return parseFailure(read.error());
    }
    if (json->is_object()) {
        auto services = ReadServiceList(*json);
        if (!services) return parseFailure(services.error());
        state.services = RewriteLLMServiceNames(*services);
    }
    return std::optional<State>{std::move(state)};
}

Status SaveState(const std::string& dir, State& state) {
    // std::time gives whole seconds since the epoch, formatted as a UTC RFC 3339 time.
    if (state.installedAt.empty()) state.installedAt = FormatRFC3339UTC(static_cast<std::int64_t>(std::time(nullptr)));
    // The caller's State is changed in place, so after a save it holds the canonical list that was
    // written.
    state.services = RewriteLLMServiceNames(state.services);
    const std::string path = StatePath(dir);
    if (auto written = WriteFileAtomic(path, EncodeState(state), 0644); !written) {
        return Fail(written.error().Wrap("write " + path));
    }
    return {};
}

namespace {

std::optional<PsEntry> DecodePsEntry(const json_read::Json& row) {
    PsEntry entry;
    // A row that is not an object, or lacks any of the three fields in readable form, is rejected
    // whole.
    if (!row.is_object() || !json_read::Field(row, "Service", entry.service) ||
        !json_read::Field(row, "State", entry.state) || !json_read::Field(row, "Image", entry.image)) {
        return std::nullopt;
    }
    return entry;
}

std::optional<std::vector<PsEntry>> DecodePsArray(const std::string& output) {
    auto whole = json_read::Parse(output);
    // One bad row fails the whole array, and ParsePsEntries then falls back to reading line by
    // line.
    if (!whole || !whole->is_array()) return std::nullopt;
    std::vector<PsEntry> entries;
    for (const auto& row : *whole) {
        auto entry = DecodePsEntry(row);
        if (!entry) return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace

std::vector<PsEntry> ParsePsEntries(const std::string& output) {
    // The single-array form is tried first. Only if it fails is the output read as one object per
    // line.
    if (auto entries = DecodePsArray(output)) return std::move(*entries);
    std::vector<PsEntry> entries;
    for (const std::string_view raw : SplitLines(output)) {
        const std::string line = TrimSpace(raw);
        if (line.empty()) continue;
        auto row = json_read::Parse(line);
        // Lines that are not JSON, such as warnings mixed into the output, are skipped.
        if (!row) continue;
        if (auto entry = DecodePsEntry(*row)) entries.push_back(std::move(*entry));
    }
    return entries;
}

std::vector<std::string> ParseComposePS(const std::string& output) {
    std::vector<std::string> services;
    for (auto& entry : ParsePsEntries(output)) {
        // Rows with an empty service name are not reported.
        if (!entry.service.empty()) services.push_back(std::move(entry.service));
    }
    return services;
}

std::vector<std::string> RecoverInstalledServices(Execer& execer, const std::string& dir) {
    const CapturedOutput listing = execer.CombinedOutput(dir, "docker", {"compose", "ps", "--all", "--format", "json"});
    // A failed listing gives an empty list, which callers read as "installed set unknown".
    if (listing.error) return {};
    std::vector<std::string> services = ParseComposePS(listing.output);
    // The sort comes before the rewrite. The rewrite then keeps first occurrences in that order
    // and drops repeats.
    std::sort(services.begin(), services.end());
    return RewriteLLMServiceNames(services);
}

}  // namespace kel::platform
