/*
 * Lists, adds and removes the saved connection targets held by the agent's connection store. Add
 * saves only the URL, with an empty agent name and token. Each failure goes back through Fail for
 * the entry point to print.
 */
#include "cli/handlers.hpp"

#include "agent/connections.hpp"
#include "base/console.hpp"

namespace kel::cli {

CommandResult RunConnectsList(CommandContext&) {
    const auto entries = agent::LoadConnections();
    if (entries.empty()) {
        PrintInfo("No connections configured yet. Use 'kel connect'");
        return ExitStatus{0};
    }
    std::string text = "Configured connections:\n";
    for (const auto& entry : entries) text += " - App: " + entry.appURL + " | Agent: " + entry.name + "\n";
    // A failed write to standard output becomes the command's error rather than going unnoticed.
    if (auto written = WriteStdout(text); !written) return Fail(written.error());
    return ExitStatus{0};
}

CommandResult RunConnectsAdd(CommandContext& context) {
    if (auto saved = agent::SaveConnection(context.args.front(), "", ""); !saved) return Fail(saved.error());
    PrintSuccess("Connection added: {}", context.args.front());
    return ExitStatus{0};
}

CommandResult RunConnectsRemove(CommandContext& context) {
    if (auto saved = agent::RemoveConnection(context.args.front()); !saved) return Fail(saved.error());
    PrintSuccess("Connection removed: {}", context.args.front());
    return ExitStatus{0};
}

}  // namespace kel::cli
