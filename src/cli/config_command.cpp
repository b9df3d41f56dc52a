#include "cli/handlers.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/go_quote.hpp"
#include "base/strings.hpp"
#include "cli/runner_support.hpp"
#include "runner/settings.hpp"

namespace kel::cli {

namespace {

// The access token is never shown; an empty one has nothing to hide.
std::string ShownValue(std::string_view key, const std::string& value) {
    return key == "token" && !value.empty() ? "****" : value;
}

}  // namespace

CommandResult RunConfigGet(CommandContext& context) {
    const runner::RegistryManager registry = runner::RegistryManager::NewRegistryManager();
    auto entry = LookupInstance(registry, context.args.front());
    if (!entry) return entry.error();
    std::string text = fmt::format("Configuration for instance {} (plugin: {}):\n", entry->instanceId, entry->plugin);
    for (const runner::MergedConfig& row :
         runner::GetMergedConfig(entry->config.value_or(runner::Settings{}), entry->plugin)) {
        text +=
            fmt::format("  {} = {}{}\n", row.key, ShownValue(row.key, row.value), row.isDefault ? " (default)" : "");
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return ExitStatus{0};
}

CommandResult RunConfigSet(CommandContext& context) {
    const std::string& key = context.args[1];
    const std::string& value = context.args[2];
    const runner::RegistryManager registry = runner::RegistryManager::NewRegistryManager();
    auto locked = LockAndLookupInstance(registry, context.args.front());
    if (!locked) return locked.error();
    const runner::RegistryEntry& entry = locked->entry;

    const std::vector<std::string> valid = runner::GetValidKeys(entry.plugin);
    if (std::find(valid.begin(), valid.end(), key) == valid.end()) {
        return FailWith(kExitBadInput, fmt::format("{} is not a valid setting for plugin {}\nValid keys: {}",
                                                   GoQuote(key), GoQuote(entry.plugin), JoinStrings(valid, ", ")));
    }
    auto updated = registry.Modify(entry.instanceId, [&](runner::RegistryEntry& stored) -> Status {
        if (!stored.config) stored.config.emplace();
        (*stored.config)[key] = value;
        return {};
    });
    if (!updated) {
        return FailClassified(updated.error(), "update registry for", entry.instanceId);
    }
    PrintOutputLine(fmt::format("Configuration updated: {} = {}", key, ShownValue(key, value)));
    if (entry.state == runner::kStateRunning) {
        PrintOutputLine("Note: instance is running. Restart required for changes to take effect.");
    }
    return ExitStatus{0};
}

}  // namespace kel::cli
