/*
 * Handles the two config sub-commands against the runner registry. Get finds an instance and
 * prints every merged setting, marking those still at their plugin default. Set stores one key for
 * an instance and warns when it is running. Both mask the token through ShownValue and pass
 * registry failures to ReportFailure instead of printing them here.
 */
#include "cli/handlers.hpp"

#include <fmt/format.h>

#include "base/go_quote.hpp"
#include "cli/runner_output.hpp"
#include "runner/lifecycle.hpp"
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
    auto entry = runner::FindInstance(registry, context.args.front());
    if (!entry) return ReportFailure(entry.error());
    std::string text = fmt::format("Configuration for instance {} (plugin: {}):\n", entry->instanceId, entry->plugin);
    // An entry with no stored settings is merged from an empty Settings, so each row then shows
    // the plugin's own value.
    for (const runner::MergedConfig& row :
         runner::GetMergedConfig(entry->config.value_or(runner::Settings{}), entry->plugin)) {
        text +=
            fmt::format("  {} = {}{}\n", row.key, ShownValue(row.key, row.value), row.isDefault ? " (default)" : "");
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return ExitStatus{0};
}

CommandResult RunConfigSet(CommandContext& context) {
    // args[1] and args[2] are indexed without a size check; Execute rejects a wrong word count
    // through the command's argument rule before this handler runs.
    const std::string& key = context.args[1];
    const std::string& value = context.args[2];
    auto entry =
        runner::SetInstanceSetting(runner::RegistryManager::NewRegistryManager(), context.args.front(), key, value);
    if (!entry) return ReportFailure(entry.error());
    PrintOutputLine(fmt::format("Configuration updated: {} = {}", key, ShownValue(key, value)));
    if (entry->state == runner::kStateRunning) {
        PrintOutputLine("Note: instance is running. Restart required for changes to take effect.");
    }
    return ExitStatus{0};
}

}  // namespace kel::cli
