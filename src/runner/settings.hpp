#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runner/registry.hpp"

// Which settings each runner plugin takes, how `--set` values become settings and
// how settings become the runner's command-line options.
namespace kel::runner {

struct MergedConfig {
    std::string key;
    std::string value;
    bool isDefault = false;  // the value is the plugin default: the instance has no setting for the key
};

Settings GetDefaults(std::string_view plugin);
std::vector<std::string> GetValidKeys(std::string_view plugin);
std::string PromptLabel(std::string_view key);
bool IsRequiredConfigKey(std::string_view plugin, std::string_view key);
std::vector<std::string> OrderedPromptKeys(std::string_view plugin);

// "key=value" per value; the key is trimmed, the value kept as it is; a later key wins.
Result<Settings> ParseSetFlags(const std::vector<std::string>& values);

// Refuses keys the plugin does not know, naming them and listing the valid ones.
Status ValidateConfigKeys(std::string_view plugin, const Settings& settings);

// The stored settings with the `--set` ones laid over them.
Settings MergeConfig(const Settings& existing, const Settings& overrides);

// The settings `current` holds with the changes that turned `before` into `after` applied
// over them (keys added, changed or dropped), so settings resolved from an earlier read
// never undo a change another command stored since.
Settings ApplySettingChanges(const std::optional<Settings>& current, const Settings& before, const Settings& after);

// One "--key=value" option per setting, keys in ascending order.
std::vector<std::string> BuildArgsFromConfig(const Settings& settings);

// The settings as an indented JSON object, written atomically with mode 0600.
Status WriteConfigFile(const std::string& path, const Settings& settings);

std::vector<MergedConfig> GetMergedConfig(const Settings& settings, std::string_view plugin);

}  // namespace kel::runner
