/*
 * Holds each runner plugin's settings with their defaults, plus the labels and order used when
 * prompting for them, and converts settings between their forms. GetDefaults builds a plugin's map
 * from the common table plus at most one plugin table. GetValidKeys, OrderedPromptKeys,
 * ValidateConfigKeys and GetMergedConfig all derive from that map, so a key is valid exactly when
 * it has a default. ParseSetFlags, MergeConfig and ApplySettingChanges combine settings maps, and
 * BuildArgsFromConfig and WriteConfigFile emit them.
 */
#include "runner/settings.hpp"
#include "base/strings.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/json_writer.hpp"
#include "base/line_reader.hpp"

namespace kel::runner {

namespace {

using KeyValue = std::pair<const char*, const char*>;

// Taken by every plugin, including a plugin name that matches none of the tables below.
constexpr std::array<KeyValue, 12> kCommonDefaults{{
    {"url", ""},
    {"name", ""},
    {"token", ""},
    {"insecure", "false"},
    {"untagged", "true"},
    {"temporary", "false"},
    {"session-timeout", "10000"},
    {"task-timeout", "300000"},
    {"concurrency", "1"},
    {"tags", ""},
    {"description", ""},
    {"artifact-tmp", ""},
}};

// Docker and code share keys such as network with different defaults; they never combine, since a
// plugin name matches at most one table.
constexpr std::array<KeyValue, 11> kDockerDefaults{{
    {"image", "alpine:latest"},
    {"pull-policy", "if-not-present"},
    {"mount-dir", "/workspace"},
    {"workdir", ""},
    {"network", "bridge"},
    {"user", ""},
    {"docker-host", ""},
    {"privileged", "false"},
    {"auto-remove", "true"},
    {"upload-artifacts", "true"},
    {"artifact-mode", "workspace"},
}};

constexpr std::array<KeyValue, 10> kCodeDefaults{{
    {"docker-host", ""},
    {"pull-policy", "if-not-present"},
    {"default-language", ""},
    {"network", "none"},
    {"install-network", "bridge"},
    {"memory", "512m"},
    {"cpus", "1.0"},
    {"pids-limit", "256"},
    {"user", ""},
    {"upload-artifacts", "true"},
}};

// Its only key, dsn, is also the one IsRequiredConfigKey requires for sql.
constexpr std::array<KeyValue, 1> kSqlDefaults{{{"dsn", ""}}};

constexpr std::array<KeyValue, 8> kOllamaDefaults{{
    {"ollama-url", "http://localhost:11434"},
    {"ollama-model", "llama3.2"},
    {"ollama-temperature", "0.7"},
    {"ollama-max-tokens", "2048"},
    {"ollama-top-p", "0.9"},
    {"ollama-top-k", "40"},
    {"ollama-stream", "false"},
    {"ollama-timeout", "120"},
}};

// Searched in order by PromptLabel; a key missing here is shown as the key itself.
constexpr std::array<KeyValue, 37> kLabels{{
    {"url", "Service URL"},
    {"token", "Access token"},
    {"name", "Runner name"},
    {"description", "Description"},
    {"tags", "Tags (comma-separated)"},
    {"concurrency", "Concurrency"},
    {"insecure", "Insecure gRPC (true/false)"},
    {"untagged", "Allow untagged tasks (true/false)"},
    {"temporary", "Temporary runner (true/false)"},
    {"session-timeout", "Session timeout (ms)"},
    {"task-timeout", "Task timeout (ms)"},
    {"artifact-tmp", "Artifact temp directory"},
    {"dsn", "Database DSN"},
    {"image", "Docker image"},
    {"pull-policy", "Pull policy"},
    {"mount-dir", "Mount directory"},
    {"workdir", "Working directory"},
    {"network", "Network mode"},
    {"user", "Container user"},
    {"docker-host", "Docker host"},
    {"privileged", "Privileged (true/false)"},
    {"auto-remove", "Auto-remove container (true/false)"},
    {"upload-artifacts", "Upload artifacts (true/false)"},
    {"artifact-mode", "Artifact mode"},
    {"default-language", "Default language"},
    {"install-network", "Install network"},
    {"memory", "Memory limit"},
    {"cpus", "CPU limit"},
    {"pids-limit", "PIDs limit"},
    {"ollama-url", "Ollama API URL"},
    {"ollama-model", "Ollama model"},
    {"ollama-temperature", "Ollama temperature"},
    {"ollama-max-tokens", "Ollama max tokens"},
    {"ollama-top-p", "Ollama top-p"},
    {"ollama-top-k", "Ollama top-k"},
    {"ollama-stream", "Ollama stream (true/false)"},
    {"ollama-timeout", "Ollama timeout (sec)"},
}};

// Asked before all other keys, in this order, wherever the plugin takes them; the rest follow in
// ascending order.
constexpr std::array<const char*, 7> kPromptFirst{"url", "token", "name", "dsn", "concurrency", "tags", "description"};

template <std::size_t N>
void AddAll(Settings& into, const std::array<KeyValue, N>& values) {
    // emplace keeps an existing value, so for a key in two added tables the earlier table's
    // default would stay.
    for (const auto& [key, value] : values) into.emplace(key, value);
}

}  // namespace

Settings GetDefaults(std::string_view plugin) {
    Settings defaults;
    AddAll(defaults, kCommonDefaults);
    if (plugin == "docker") AddAll(defaults, kDockerDefaults);
    if (plugin == "code") AddAll(defaults, kCodeDefaults);
    // For "sql" the map holds the 12 common keys plus dsn, 13 in all; "docker" gives 23.
    if (plugin == "sql") AddAll(defaults, kSqlDefaults);
    if (plugin == "ollama") AddAll(defaults, kOllamaDefaults);
    return defaults;
}

// ValidateConfigKeys' binary_search relies on this ascending order.
std::vector<std::string> GetValidKeys(std::string_view plugin) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : GetDefaults(plugin)) keys.push_back(key);
    return keys;  // a std::map iterates in ascending byte order
}

std::string PromptLabel(std::string_view key) {
    for (const auto& [name, label] : kLabels) {
        if (key == name) return label;
    }
    return std::string(key);
}

bool IsRequiredConfigKey(std::string_view plugin, std::string_view key) {
    // url and token are required whatever the plugin; only dsn depends on it.
    return key == "url" || key == "token" || (plugin == "sql" && key == "dsn");
}

// For sql: url, token, name, dsn, concurrency, tags, description, then artifact-tmp, insecure,
// session-timeout, task-timeout, temporary, untagged; for docker, dsn is skipped because it is not
// a valid key there.
std::vector<std::string> OrderedPromptKeys(std::string_view plugin) {
    const std::vector<std::string> valid = GetValidKeys(plugin);
    std::vector<std::string> ordered;
    for (const char* key : kPromptFirst) {
        if (std::find(valid.begin(), valid.end(), key) != valid.end()) ordered.emplace_back(key);
    }
    for (const std::string& key : valid) {
        if (std::find(ordered.begin(), ordered.end(), key) == ordered.end()) ordered.push_back(key);
    }
    return ordered;
}

Result<Settings> ParseSetFlags(const std::vector<std::string>& values) {
    Settings settings;
    for (const std::string& value : values) {
        const auto equals = value.find('=');
        // Split at the first '=', so the value may contain more: "image = a=b" gives key image and
        // value " a=b". A missing '=' or a key of only spacing fails.
        const std::string key = equals == std::string::npos ? "" : TrimSpace(value.substr(0, equals));
        if (key.empty()) return Fail("invalid --set " + GoQuote(value) + " (expected key=value)");
        // operator[] lets a later value for the same key replace an earlier one.
        settings[key] = value.substr(equals + 1);
    }
    return settings;
}

Status ValidateConfigKeys(std::string_view plugin, const Settings& settings) {
    const std::vector<std::string> valid = GetValidKeys(plugin);
    std::vector<std::string> invalid;
    // Invalid keys are named in the settings' ascending order.
    for (const auto& [key, value] : settings) {
        if (!std::binary_search(valid.begin(), valid.end(), key)) invalid.push_back(key);
    }
    if (invalid.empty()) return {};
    return Fail("invalid setting(s) for plugin " + GoQuote(plugin) + ": " + JoinStrings(invalid, ", ") +
                "\nValid keys: " + JoinStrings(valid, ", "));
}

Settings MergeConfig(const Settings& existing, const Settings& overrides) {
    Settings merged = existing;
    for (const auto& [key, value] : overrides) merged[key] = value;
    return merged;
}

Settings ApplySettingChanges(const std::optional<Settings>& current, const Settings& before, const Settings& after) {
    // With no current settings, the changes apply to an empty map.
    Settings result = current.value_or(Settings{});
    for (const auto& [key, value] : after) {
        const auto old = before.find(key);
        // A key whose value is unchanged keeps whatever current holds, so a value stored since by
        // another command survives: current {a:1, b:2, c:9}, before {a:1, b:2}, after {a:5, d:7}
        // gives {a:5, c:9, d:7}.
        if (old == before.end() || old->second != value) result[key] = value;
    }
    for (const auto& [key, value] : before) {
        if (!after.contains(key)) result.erase(key);
    }
    return result;
}

std::vector<std::string> BuildArgsFromConfig(const Settings& settings) {
    std::vector<std::string> args;
    // Values are neither quoted nor escaped, and an empty value gives "--key=".
    for (const auto& [key, value] : settings) args.push_back("--" + key + "=" + value);
    return args;
}

Status WriteConfigFile(const std::string& path, const Settings& settings) {
    JsonWriter json(2);
    json.StringMap(settings);
    return WriteFileAtomic(path, json.Text(), 0600);
}

std::vector<MergedConfig> GetMergedConfig(const Settings& settings, std::string_view plugin) {
    Settings all = GetDefaults(plugin);
    // Stored settings override defaults, and keys the plugin has no default for are included too.
    for (const auto& [key, value] : settings) all[key] = value;
    std::vector<MergedConfig> rows;
    // Rows come in ascending key order; isDefault is set only for keys the settings do not hold.
    for (const auto& [key, value] : all) rows.push_back({key, value, !settings.contains(key)});
    return rows;
}

}  // namespace kel::runner
