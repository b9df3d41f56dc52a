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
ExitStatus failed(std::string_view message) {
    PrintError("{}", message);
    return ExitStatus{1};
}

// Connects in this process and serves until the connection ends.
ExitStatus runForegroundConnect(const agent::ConnectParams& params) {
    PrintInfo("Connecting CLI agent to {}...", params.url);
    auto client = agent::AgentClient::NewAgentClient(params.url, params.name, params.token);
    if (auto connected = client->Connect(); !connected)
        return failed("Failed to connect agent: " + connected.error().message());
    if (auto ready = client->WaitReady(20s); !ready)
        return failed("Failed to connect agent: " + ready.error().message());
    agent::saveConnection(params.url, client->AgentName(), params.token);
    PrintSuccess("CLI Agent '{}' connected to {}", client->AgentName(), params.url);
    client->Wait();
    return ExitStatus{0};
}

// The background copy: connect, report through the ready file, serve until the end.
Status runDetachedConnect(const CommandContext& context) {
    if (context.args.size() != 1) return Fail("detach requires app url");
    const std::string& url = context.args.front();
    const agent::AgentHandoff handoff = agent::TakeAgentHandoff();
    const std::string token = context.flags.connectToken.empty() ? handoff.token : context.flags.connectToken;
    auto client = agent::AgentClient::NewAgentClient(url, context.flags.connectName, token);
    Status ready = client->Connect();
    if (ready) ready = client->WaitReady(20s);
    if (!ready) {
        agent::writeConnectReady(handoff.readyPath, "error: " + ready.error().message());
        return ready;
    }
    agent::saveConnection(url, client->AgentName(), token);
    agent::writeConnectReady(handoff.readyPath, "ok");
    client->Wait();
    return {};
}

}  // namespace

CommandResult runConnect(CommandContext& context) {
    if (context.flags.connectDetach) {
        if (auto served = runDetachedConnect(context); !served) return failed(served.error().message());
        return ExitStatus{0};
    }
    const agent::ConnectParams given{context.args.empty() ? "" : context.args.front(), context.flags.connectToken,
                                     context.flags.connectName};
    auto params = agent::resolveConnectParams(given, context.flagChanged("name"), context.standardInput);
    if (!params) return failed(params.error().message());
    if (context.flags.connectForeground || !isInteractiveTerminal()) return runForegroundConnect(*params);
    if (auto spawned = agent::spawnConnectAgent(params->url, params->token, params->name); !spawned) {
        return failed(spawned.error().message());
    }
    return ExitStatus{0};
}

}  // namespace kel::cli
