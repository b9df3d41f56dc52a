#include "cli/handlers.hpp"

#include "agent/connections.hpp"
#include "base/console.hpp"

namespace kel::cli {

CommandResult runConnectsList(CommandContext&) {
    const auto entries = agent::loadConnections();
    if (entries.empty()) {
        PrintInfo("No connections configured yet. Use 'kel connect'");
        return ExitStatus{0};
    }
    std::string text = "Configured connections:\n";
    for (const auto& entry : entries) text += " - App: " + entry.AppURL + " | Agent: " + entry.Name + "\n";
    if (auto written = WriteStdout(text); !written) return Fail(written.error());
    return ExitStatus{0};
}

CommandResult runConnectsAdd(CommandContext& context) {
    agent::saveConnection(context.args.front(), "", "");
    PrintSuccess("Connection added: {}", context.args.front());
    return ExitStatus{0};
}

CommandResult runConnectsRemove(CommandContext& context) {
    agent::removeConnection(context.args.front());
    PrintSuccess("Connection removed: {}", context.args.front());
    return ExitStatus{0};
}

}  // namespace kel::cli
