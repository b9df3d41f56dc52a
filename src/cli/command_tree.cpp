#include "cli/command_tree.hpp"

#include "cli/handlers.hpp"
#include "cli/platform_support.hpp"

namespace kel::cli {

namespace {

constexpr ArgCount kAny{ArgRule::Any, 0};
constexpr ArgCount exactly(int n) { return {ArgRule::Exactly, n}; }
constexpr ArgCount atMost(int n) { return {ArgRule::AtMost, n}; }
constexpr ArgCount atLeast(int n) { return {ArgRule::AtLeast, n}; }

FlagSpec boolFlag(std::string name, char shortName, bool* target, std::string help) {
    return {std::move(name), shortName, FlagKind::Bool, std::move(help), target, ""};
}
FlagSpec intFlag(std::string name, char shortName, int* target, std::string help) {
    return {std::move(name), shortName, FlagKind::Int, std::move(help), target, std::to_string(*target)};
}
FlagSpec stringFlag(std::string name, char shortName, std::string* target, std::string help) {
    return {std::move(name), shortName, FlagKind::String, std::move(help), target, *target};
}
FlagSpec stringList(std::string name, std::vector<std::string>* target, std::string help) {
    return {std::move(name), 0, FlagKind::StringList, std::move(help), target, ""};
}
FlagSpec commaList(std::string name, std::vector<std::string>* target, std::string help) {
    return {std::move(name), 0, FlagKind::CommaList, std::move(help), target, ""};
}

Command group(std::string name, std::string shortHelp, std::vector<Command> children) {
    Command command;
    command.usage = name;
    command.name = std::move(name);
    command.shortHelp = std::move(shortHelp);
    command.children = std::move(children);
    return command;
}

Command leaf(std::string usage, std::string shortHelp, ArgCount args, Handler handler) {
    Command command;
    command.name = usage.substr(0, usage.find(' '));
    command.usage = std::move(usage);
    command.shortHelp = std::move(shortHelp);
    command.args = args;
    command.handler = std::move(handler);
    return command;
}

// A flag that its environment variable stands in for; the help names the variable
// unless it already says how the variable is used.
FlagSpec fromEnv(FlagSpec flag, std::string variable) {
    if (flag.help.find(variable) == std::string::npos) flag.help += " (env " + variable + ")";
    flag.environment = std::move(variable);
    return flag;
}

// The flag of a platform option, with its variable from the one table of them.
FlagSpec platformFlag(ParsedFlags& f, std::string_view name, std::string help) {
    const PlatformSetting& setting = PlatformSettingFor(name);
    return fromEnv(stringFlag(setting.flag, 0, &(f.*setting.value), std::move(help)), setting.variable);
}

Command withFlags(Command command, std::vector<FlagSpec> flags) {
    command.flags = std::move(flags);
    return command;
}

Command withLongHelp(Command command, std::string longHelp) {
    command.longHelp = std::move(longHelp);
    return command;
}

constexpr const char* kExampleAppURL = "https://app.tarnwick.example/";

std::vector<Command> runnerCommands(ParsedFlags& f) {
    std::vector<Command> commands;
    commands.push_back(withLongHelp(
        withFlags(leaf("install [plugin]", "Install a runner plugin and create a new instance", exactly(1), runInstall),
                  {stringList("set", &f.installSet, "Config key=value (repeatable); pre-fills prompts when --start"),
                   boolFlag("start", 0, &f.installStart, "Start the instance immediately after install"),
                   boolFlag("non-interactive", 0, &f.installNonInteractive, "Do not prompt for config")}),
        std::string("Download a runner plugin into the local cache and create a new instance.\n"
                    "\n"
                    "Examples:\n"
                    "  kel install shell\n"
                    "  kel install shell --start\n"
                    "  kel install shell --set url=") +
            kExampleAppURL +
            " --set token=SECRET --start\n"
            "\n"
            "After install, create more instances without re-downloading:\n"
            "  kel start shell"));
    commands.push_back(withLongHelp(
        withFlags(leaf("start [instance_id|plugin]",
                       "Start a runner instance (or create a new one from an installed plugin)", exactly(1), runStart),
                  {stringList("set", &f.startSet, "Config key=value (repeatable); pre-fills prompts"),
                   boolFlag("non-interactive", 0, &f.startNonInteractive,
                            "Do not prompt; use --set and existing config only")}),
        std::string("Start an existing instance by ID, or create and start a new instance of a plugin.\n"
                    "\n"
                    "In an interactive terminal, kel asks for each config value before start.\n"
                    "Press Enter to keep the value shown in [brackets].\n"
                    "\n"
                    "Examples:\n"
                    "  kel start shell\n"
                    "  kel start shell-eedb1b0f\n"
                    "  kel start shell --set url=") +
            kExampleAppURL +
            " --set token=SECRET\n"
            "  kel start shell --non-interactive --set url=... --set token=...\n"
            "\n"
            "When a plugin name is given (and no instance with that exact ID exists), a new\n"
            "instance is created from the cached plugin binary without re-downloading."));
    commands.push_back(leaf("stop [instance_id]", "Stop a running runner instance", exactly(1), runStop));
    commands.push_back(
        withLongHelp(withFlags(leaf("restart [instance_id]", "Restart a runner instance", exactly(1), runRestart),
                               {stringList("set", &f.restartSet, "Config key=value (repeatable); pre-fills prompts"),
                                boolFlag("non-interactive", 0, &f.restartNonInteractive,
                                         "Do not prompt; use --set and existing config only")}),
                     "Stop and start a runner instance. In an interactive terminal, prompts for each config value."));
    commands.push_back(leaf("remove [instance_id]", "Stop and remove a runner instance", exactly(1), runRemove));
    commands.push_back(
        leaf("update [instance_id]", "Update a runner instance to the latest version", exactly(1), runUpdate));
    commands.push_back(leaf("status", "List all runner instances with resource usage", kAny, runStatus));
    commands.push_back(withFlags(leaf("logs [instance_id]", "View logs for a runner instance", exactly(1), runLogs),
                                 {intFlag("lines", 'n', &f.logsLines, "Number of log lines to display"),
                                  boolFlag("follow", 'f', &f.logsFollow, "Stream new log entries in real time")}));
    commands.push_back(
        group("config", "Manage runner instance configuration",
              {leaf("get [instance_id]", "View configuration for a runner instance", exactly(1), runConfigGet),
               leaf("set [instance_id] [key] [value]", "Set a configuration value for a runner instance", exactly(3),
                    runConfigSet)}));
    return commands;
}

std::vector<Command> agentCommands(ParsedFlags& f) {
    FlagSpec detach =
        boolFlag("detach", 0, &f.connectDetach, "internal: keep the agent running after the parent exits");
    detach.hidden = true;
    std::vector<Command> commands;
    commands.push_back(withFlags(
        leaf("connect [app_url]", "Connect kel CLI agent to a Tarnwick platform instance", atMost(1), runConnect),
        {stringFlag("token", 't', &f.connectToken, "Authentication token for application"),
         stringFlag("name", 'n', &f.connectName, "Custom CLI agent name"), detach,
         boolFlag("foreground", 0, &f.connectForeground, "keep the agent in this terminal")}));
    commands.push_back(group("connects", "Manage connected Tarnwick applications",
                             {leaf("list", "List configured connection targets", kAny, runConnectsList),
                              leaf("add <app_url>", "Add a connection target", exactly(1), runConnectsAdd),
                              leaf("remove <app_url>", "Remove a connection target", exactly(1), runConnectsRemove)}));
    return commands;
}

std::vector<FlagSpec> stackFlags(ParsedFlags& f) {
    return {platformFlag(f, "registry", "Image registry"),
            platformFlag(f, "tag", "Image tag"),
            platformFlag(f, "public-host", "Public IP or domain"),
            platformFlag(f, "public-scheme", "http or https"),
            platformFlag(f, "client-port", "UI host port"),
            platformFlag(f, "centrifugo-port", "Centrifugo host port"),
            platformFlag(f, "web-base-url", "Override WEB_BASE_URL"),
            platformFlag(f, "centrifugo-ws-url", "Override CENTRIFUGO_WS_URL"),
            platformFlag(f, "centrifugo-allowed-origins", "Override CENTRIFUGO_ALLOWED_ORIGINS")};
}

std::vector<Command> platformConfigCommands(ParsedFlags& f) {
    const FlagSpec reveal = boolFlag("reveal", 0, &f.reveal, "Show secret values instead of masking");
    return {
        withFlags(leaf("show", "Print all KEY=value pairs (secrets masked)", kAny, runPlatformConfigShow), {reveal}),
        withFlags(leaf("get [key]", "Print a single value", exactly(1), runPlatformConfigGet), {reveal}),
        withFlags(leaf("set [key=value]...", "Set one or more values (backs up .env to .env.bak first)", atLeast(1),
                       runPlatformConfigSet),
                  {reveal}),
        leaf("diff", "Compare .env keys with the canonical default set", kAny, runPlatformConfigDiff)};
}

Command platformCommand(ParsedFlags& f) {
    std::vector<FlagSpec> installFlags = stackFlags(f);
    installFlags.push_back(fromEnv(
        stringFlag("type", 0, &f.installType, "Install type: all | direction | services | core"), "INSTALL_TYPE"));
    installFlags.push_back(
        fromEnv(commaList("directions", &f.installDirections, "Directions to install with --type direction"),
                "INSTALL_DIRECTIONS"));
    installFlags.push_back(fromEnv(
        commaList("services", &f.installServices, "Services to install with --type services"), "INSTALL_SERVICES"));
    installFlags.push_back(boolFlag("non-interactive", 0, &f.installPlatformNonInteractive,
                                    "Fail instead of prompting when the type is not specified"));

    std::vector<Command> children;
    children.push_back(withLongHelp(
        withFlags(leaf("install", "Install the platform stack (files, secrets, migrate, up)", kAny, runPlatformInstall),
                  std::move(installFlags)),
        "Download stack files, generate secrets, run migrations and start services.\n"
        "\n"
        "Interactive mode asks what to install: everything (all), by direction\n"
        "(business/automate), a manual service selection, or the minimal core.\n"
        "\n"
        "Non-interactive (CI):\n"
        "  kel platform install --type all\n"
        "  kel platform install --type direction --directions business,automate\n"
        "  kel platform install --type services --services task-tracker,ai-router\n"
        "  kel platform install --type core"));
    children.push_back(withFlags(
        leaf("update", "Refresh stack files, optionally rewrite public URLs, migrate, up", kAny, runPlatformUpdate),
        stackFlags(f)));
    children.push_back(
        leaf("migrate", "Apply service migrations and ensure the MinIO bucket", kAny, runPlatformMigrate));
    children.push_back(leaf("up", "Start or recreate stack containers (docker compose up -d)", kAny, runPlatformUp));
    children.push_back(
        withFlags(leaf("down", "Stop the stack (docker compose down)", kAny, runPlatformDown),
                  {boolFlag("volumes", 'v', &f.downVolumes, "Also remove named volumes (DESTROYS DATA)")}));
    children.push_back(leaf("ps", "Show stack status (docker compose ps)", kAny, runPlatformPs));
    children.push_back(
        withFlags(leaf("logs [service...]", "Show stack logs (docker compose logs)", kAny, runPlatformLogs),
                  {boolFlag("follow", 'f', &f.platformLogsFollow, "Follow log output"),
                   stringFlag("tail", 'n', &f.platformLogsTail, "Number of lines to show from the end of each log"),
                   stringFlag("since", 0, &f.platformLogsSince, "Show logs since (e.g. 2013-01-02T13:23:37Z, 42m)")}));
    children.push_back(withLongHelp(
        withFlags(leaf("upgrade", "Update images for installed services only, recreate changed ones", kAny,
                       runPlatformUpgrade),
                  {boolFlag("yes", 0, &f.upgradeYes, "Do not ask for confirmation"),
                   boolFlag("check", 0, &f.upgradeCheck, "Only report available updates"),
                   boolFlag("rollback", 0, &f.upgradeRollback, "Revert TAG to the value before the last upgrade"),
                   commaList("services", &f.upgradeServices, "Restrict to an installed subset")}),
        "Pull images and recreate containers only for the installed service set\n"
        "(from .kel-state.json). Reports which images actually changed.\n"
        "\n"
        "  kel platform upgrade --check            # report only, touch nothing\n"
        "  kel platform upgrade --yes              # no confirmation prompt\n"
        "  kel platform upgrade --services x,y     # subset of installed services\n"
        "  kel platform upgrade --rollback         # revert TAG to the pre-upgrade value"));
    children.push_back(
        leaf("services", "Show install state per service (direction, status, image)", kAny, runPlatformServicesTable));
    children.push_back(withLongHelp(
        leaf("enable [service]", "Add a service to the install state and start it", exactly(1), runPlatformEnable),
        "Add a service to the install state, resolve its dependencies and start it.\n"
        "\n"
        "  kel platform enable data-tables\n"
        "  kel platform enable velkarin\n"));
    children.push_back(leaf("disable [service]", "Stop a service and remove it from the install state", exactly(1),
                            runPlatformDisable));
    children.push_back(withLongHelp(
        withFlags(
            leaf("collect [service...]", "Collect logs and diagnostics into a tar.gz bundle for incident investigation",
                 kAny, runPlatformCollect),
            {fromEnv(stringFlag("since", 0, &f.collectSince,
                                "Logs since (docker duration or timestamp), \"all\" for no limit"),
                     "COLLECT_SINCE"),
             fromEnv(stringFlag("tail", 'n', &f.collectTail, "Number of lines to collect from the end of each log"),
                     "COLLECT_TAIL"),
             fromEnv(
                 stringFlag("out", 0, &f.collectOut,
                            "Output archive path (default tarnwick-logs-<timestamp>.tar.gz in cwd, env COLLECT_OUT)"),
                 "COLLECT_OUT"),
             boolFlag("no-redact", 0, &f.collectNoRedact, "Do not scrub secret values from the bundle")}),
        "Gather service logs, Docker/host diagnostics, sanitized config and\n"
        "runner logs into a single archive to attach to an incident report.\n"
        "\n"
        "Individual sources may fail (e.g. a stopped container); failures are\n"
        "listed in manifest.json inside the archive and reported at the end.\n"
        "\n"
        "  kel platform collect                      # all services, logs from the last 24h\n"
        "  kel platform collect --since 72h          # deeper window\n"
        "  kel platform collect --since all          # everything kept by docker\n"
        "  kel platform collect gateway auth         # subset of services\n"
        "  kel platform collect --tail 5000          # cap per-service lines instead\n"
        "  kel platform collect --out /tmp/bundle.tar.gz --no-redact"));
    children.push_back(withLongHelp(
        group("config", "Inspect and edit the platform .env (secrets masked by default)", platformConfigCommands(f)),
        "Show, get, set and diff platform configuration stored in <dir>/.env.\n"
        "\n"
        "  kel platform config show [--reveal]\n"
        "  kel platform config get TAG\n"
        "  kel platform config set TAG=v2 REGISTRY=brasvik   # backs up .env first\n"
        "  kel platform config diff                          # vs canonical default keys"));

    // Platform commands report their own failures without the usage text.
    std::function<void(Command&)> quiet = [&](Command& command) {
        command.usageOnError = false;
        for (Command& child : command.children) quiet(child);
    };
    for (Command& child : children) quiet(child);

    FlagSpec dir = platformFlag(f, "dir", "Install directory");
    dir.inherited = true;
    FlagSpec baseURL = platformFlag(f, "base-url", "Base URL for stack files");
    baseURL.inherited = true;
    return withLongHelp(
        withFlags(group("platform", "Install and manage the TarnWick platform stack", std::move(children)),
                  {dir, baseURL}),
        "Download compose/config from storage, generate secrets, run migrations,\n"
        "and manage the Docker Compose stack.\n"
        "\n"
        "Examples:\n"
        "  kel platform install --public-host 203.0.113.10\n"
        "  kel platform update --public-host cloud.tarnwick.example --public-scheme https\n"
        "  kel platform migrate\n"
        "  kel platform ps");
}

void completeTree(Command& command, const std::string& parentPath, const std::vector<FlagSpec>& fromAbove) {
    command.path = parentPath.empty() ? command.name : parentPath + " " + command.name;
    command.inheritedFlags = fromAbove;
    std::vector<FlagSpec> passedOn = fromAbove;
    for (const FlagSpec& flag : command.flags) {
        if (flag.inherited) passedOn.push_back(flag);
    }
    for (Command& child : command.children) completeTree(child, command.path, passedOn);
}

}  // namespace

Command BuildCommandTree(ParsedFlags& flags) {
    std::vector<Command> children = runnerCommands(flags);
    for (Command& command : agentCommands(flags)) children.push_back(std::move(command));
    children.push_back(platformCommand(flags));
    children.push_back(helpCommand());
    children.push_back(completionCommand());

    FlagSpec json = boolFlag("json", 0, &flags.json, "Output in JSON format");
    json.inherited = true;
    Command root = withFlags(group("kel", "TarnWick CLI — runners and platform stack", std::move(children)), {json});
    completeTree(root, "", {});
    return root;
}

}  // namespace kel::cli
