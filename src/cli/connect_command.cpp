#include "cli/handlers.hpp"

#include "agent/agent_client.hpp"
#include "agent/background_agent.hpp"
#include "agent/connect_prompt.hpp"
#include "agent/connections.hpp"
#include "base/console.hpp"

namespace kel::cli {

namespace {

using namespace std::chrono_literals;

// connect reports its own failures: one error line, status 1.
ExitStatus Failed(std::string_view message) {
    PrintError("{}", message);
    return ExitStatus{1};
}

// Connects in this process and serves until the connection ends.
ExitStatus RunForegroundConnect(const agent::ConnectParams& params) {
    PrintInfo("Connecting CLI agent to {}...", params.url);
    auto client = agent::AgentClient::NewAgentClient(params.url, params.name, params.token);
    if (auto connected = client->Connect(); !connected)
        return Failed("Failed to connect agent: " + connected.error().message());
    if (auto ready = client->WaitReady(20s); !ready)
        return Failed("Failed to connect agent: " + ready.error().message());
    // The agent serves either way; the saved connection only spares typing next time.
    if (auto saved = agent::SaveConnection(params.url, client->AgentName(), params.token); !saved) {
        PrintWarning("could not save the connection: {}", saved.error().message());
    }
    PrintSuccess("CLI Agent '{}' connected to {}", client->AgentName(), params.url);
    client->Wait();
    return ExitStatus{0};
}

// The background copy: connect, report through the ready file, serve until the end.
Status RunDetachedConnect(const CommandContext& context) {
    if (context.args.size() != 1) return Fail("detach requires app url");
    const std::string& url = context.args.front();
    const agent::AgentHandoff handoff = agent::TakeAgentHandoff();
    const std::string token = context.flags.connectToken.empty() ? handoff.token : context.flags.connectToken;
    auto client = agent::AgentClient::NewAgentClient(url, context.flags.connectName, token);
    Status ready = client->Connect();
    if (ready) ready = client->WaitReady(20s);
    if (!ready) {
        agent::WriteConnectReady(handoff.readyPath, "error: " + ready.error().message());
        return ready;
    }
    if (auto saved = agent::SaveConnection(url, client->AgentName(), token); !saved) {
        PrintWarning("could not save the connection: {}", saved.error().message());
    }
    agent::WriteConnectReady(handoff.readyPath, "ok");
    client->Wait();
    return {};
}

}  // namespace

CommandResult RunConnect(CommandContext& context) {
    if (context.flags.connectDetach) {
        if (auto served = RunDetachedConnect(context); !served) return Failed(served.error().message());
        return ExitStatus{0};
    }
    // A service manager hands the token over in KEL_CONNECT_TOKEN, never on the command line,
    // which every user can read; it leaves the environment before any shell can inherit it.
    const std::string environmentToken = agent::TakeAgentHandoff().token;
    const std::string token = context.flags.connectToken.empty() ? environmentToken : context.flags.connectToken;
    const agent::ConnectParams given{context.args.empty() ? "" : context.args.front(), token,
                                     context.flags.connectName};
    auto params = agent::ResolveConnectParams(given, context.FlagChanged("name"), context.standardInput);
    if (!params) return Failed(params.error().message());
    if (context.flags.connectForeground || !IsInteractiveTerminal()) return RunForegroundConnect(*params);
    if (auto spawned = agent::SpawnConnectAgent(params->url, params->token, params->name); !spawned) {
        return Failed(spawned.error().message());
    }
    return ExitStatus{0};
}

}  // namespace kel::cli
