/*
 * Builds kel's command tree: Leaf and Group make commands, the flag makers bind each flag to a
 * field of the ParsedFlags passed in, and WithFlags, WithLongHelp and FromEnv fill in the rest.
 * RunnerCommands, AgentCommands and PlatformCommand each return a branch, and BuildCommandTree
 * puts them under the root "kel". Only then does CompleteTree walk the tree to set each path and
 * inherited-flag list, since those lists point into the flags vectors of ancestors. The tree also
 * holds pointers into ParsedFlags, so that object must outlive it.
 */
#include "cli/command_tree.hpp"

#include "cli/handlers.hpp"
#include "cli/platform_support.hpp"

namespace kel::cli {

namespace {

// Shorthands for the ArgCount values used by the leaves below.
constexpr ArgCount kAny{ArgRule::Any, 0};
constexpr ArgCount Exactly(int n) { return {ArgRule::Exactly, n}; }
constexpr ArgCount AtMost(int n) { return {ArgRule::AtMost, n}; }
constexpr ArgCount AtLeast(int n) { return {ArgRule::AtLeast, n}; }

// Each flag maker stores a pointer to its target, so parsing writes straight into that ParsedFlags
// field. Bool and list flags get empty default text.
FlagSpec BoolFlag(std::string_view name, char shortName, bool* target, std::string_view help) {
    return {name, shortName, FlagKind::Bool, help, target, ""};
}
FlagSpec IntFlag(std::string_view name, char shortName, int* target, std::string_view help) {
    // The default text is the target's value at this moment, so a default placed in ParsedFlags
    // before BuildCommandTree shows in help: a target holding 100 gives "100".
    return {name, shortName, FlagKind::Int, help, target, std::to_string(*target)};
}
FlagSpec StringFlag(std::string_view name, char shortName, std::string* target, std::string_view help) {
    // Copies *target now; later assignments to the field do not change the default that help
    // shows.
    return {name, shortName, FlagKind::String, help, target, *target};
}
// List flags take no short name and show no default.
FlagSpec StringList(std::string_view name, std::vector<std::string>* target, std::string_view help) {
    return {name, 0, FlagKind::StringList, help, target, ""};
}
FlagSpec CommaList(std::string_view name, std::vector<std::string>* target, std::string_view help) {
    return {name, 0, FlagKind::CommaList, help, target, ""};
}

// A group has no handler, so IsGroup holds and it prints its help; its usage is just its name and
// its args keep the Any default.
Command Group(std::string_view name, std::string_view shortHelp, std::vector<Command> children) {
    Command command;
    command.usage = name;
    command.name = name;
    command.shortHelp = shortHelp;
    command.children = std::move(children);
    return command;
}

// The name is the usage up to the first space: "logs [instance_id]" gives "logs"; "status" has no
// space, so find returns npos and substr keeps the whole word.
Command Leaf(std::string_view usage, std::string_view shortHelp, ArgCount args, Handler handler) {
    Command command;
    command.name = usage.substr(0, usage.find(' '));
    command.usage = usage;
    command.shortHelp = shortHelp;
    command.args = args;
    command.handler = handler;
    return command;
}

// A flag that its environment variable stands in for (the help names it: FlagHelp).
FlagSpec FromEnv(FlagSpec flag, std::string_view variable) {
    flag.environment = variable;
    return flag;
}

// Replaces any flags already on the command rather than adding to them.
Command WithFlags(Command command, std::vector<FlagSpec> flags) {
    command.flags = std::move(flags);
    return command;
}

Command WithLongHelp(Command command, std::string_view longHelp) {
    command.longHelp = longHelp;
    return command;
}

// Runner commands in the order they sit under the root; each flag points at its own field of f, so
// install, start and restart keep separate --set and --non-interactive values.
std::vector<Command> RunnerCommands(ParsedFlags& f) {
    std::vector<Command> commands;
    commands.push_back(WithLongHelp(
        WithFlags(Leaf("install [plugin]", "Install a runner plugin and create a new instance", Exactly(1), RunInstall),
                  {StringList("set", &f.installSet, "Config key=value (repeatable); pre-fills prompts when --start"),
                   BoolFlag("start", 0, &f.installStart, "Start the instance immediately after install"),
                   BoolFlag("non-interactive", 0, &f.installNonInteractive, "Do not prompt for config")}),
        "Download a runner plugin into the local cache and create a new instance.\n"
        "\n"
        "Examples:\n"
        "  kel install shell\n"
        "  kel install shell --start\n"
        "  kel install shell --set url=https://app.tarnwick.example/ --set token=SECRET --start\n"
        "\n"
        "After install, create more instances without re-downloading:\n"
        "  kel start shell"));
    commands.push_back(WithLongHelp(
        WithFlags(Leaf("start [instance_id|plugin]",
                       "Start a runner instance (or create a new one from an installed plugin)", Exactly(1), RunStart),
                  {StringList("set", &f.startSet, "Config key=value (repeatable); pre-fills prompts"),
                   BoolFlag("non-interactive", 0, &f.startNonInteractive,
                            "Do not prompt; use --set and existing config only")}),
        "Start an existing instance by ID, or create and start a new instance of a plugin.\n"
        "\n"
        "In an interactive terminal, kel asks for each config value before start.\n"
        "Press Enter to keep the value shown in [brackets].\n"
        "\n"
        "Examples:\n"
        "  kel start shell\n"
        "  kel start shell-eedb1b0f\n"
        "  kel start shell --set url=https://app.tarnwick.example/ --set token=SECRET\n"
        "  kel start shell --non-interactive --set url=... --set token=...\n"
        "\n"
        "When a plugin name is given (and no instance with that exact ID exists), a new\n"
        "instance is created from the cached plugin binary without re-downloading."));
    commands.push_back(Leaf("stop [instance_id]", "Stop a running runner instance", Exactly(1), RunStop));
    commands.push_back(
        WithLongHelp(WithFlags(Leaf("restart [instance_id]", "Restart a runner instance", Exactly(1), RunRestart),
                               {StringList("set", &f.restartSet, "Config key=value (repeatable); pre-fills prompts"),
                                BoolFlag("non-interactive", 0, &f.restartNonInteractive,
                                         "Do not prompt; use --set and existing config only")}),
                     "Stop and start a runner instance. In an interactive terminal, prompts for each config value."));
    commands.push_back(Leaf("remove [instance_id]", "Stop and remove a runner instance", Exactly(1), RunRemove));
    commands.push_back(
        Leaf("update [instance_id]", "Update a runner instance to the latest version", Exactly(1), RunUpdate));
    commands.push_back(Leaf("status", "List all runner instances with resource usage", kAny, RunStatus));
    // --lines and --follow also answer to -n and -f; the help default for --lines is whatever
    // f.logsLines holds when this runs.
    commands.push_back(WithFlags(Leaf("logs [instance_id]", "View logs for a runner instance", Exactly(1), RunLogs),
                                 {IntFlag("lines", 'n', &f.logsLines, "Number of log lines to display"),
                                  BoolFlag("follow", 'f', &f.logsFollow, "Stream new log entries in real time")}));
    // This group's path becomes "kel config", while the platform one below becomes "kel platform
    // config", so the two never clash.
    commands.push_back(
        Group("config", "Manage runner instance configuration",
              {Leaf("get [instance_id]", "View configuration for a runner instance", Exactly(1), RunConfigGet),
               Leaf("set [instance_id] [key] [value]", "Set a configuration value for a runner instance", Exactly(3),
                    RunConfigSet)}));
    return commands;
}

std::vector<Command> AgentCommands(ParsedFlags& f) {
    // Built apart so it can be marked hidden before going into the list; Collect skips hidden
    // flags, so no completion script offers --detach.
    FlagSpec detach =
        BoolFlag("detach", 0, &f.connectDetach, "internal: keep the agent running after the parent exits");
    detach.hidden = true;
    std::vector<Command> commands;
    commands.push_back(WithFlags(
        Leaf("connect [app_url]", "Connect kel CLI agent to a Tarnwick platform instance", AtMost(1), RunConnect),
        {StringFlag("token", 't', &f.connectToken, "Authentication token for application"),
         StringFlag("name", 'n', &f.connectName, "Custom CLI agent name"), detach,
         BoolFlag("foreground", 0, &f.connectForeground, "keep the agent in this terminal")}));
    commands.push_back(Group("connects", "Manage connected Tarnwick applications",
                             {Leaf("list", "List configured connection targets", kAny, RunConnectsList),
                              Leaf("add <app_url>", "Add a connection target", Exactly(1), RunConnectsAdd),
                              Leaf("remove <app_url>", "Remove a connection target", Exactly(1), RunConnectsRemove)}));
    return commands;
}

// Returns a new vector on each call, so install and update below each hold their own copies of
// these specs.
std::vector<FlagSpec> StackFlags(ParsedFlags& f) {
    return {PlatformFlag(f, "registry", "Image registry"),
            PlatformFlag(f, "tag", "Image tag"),
            PlatformFlag(f, "public-host", "Public IP or domain"),
            PlatformFlag(f, "public-scheme", "http or https"),
            PlatformFlag(f, "client-port", "UI host port"),
            PlatformFlag(f, "centrifugo-port", "Centrifugo host port"),
            PlatformFlag(f, "web-base-url", "Override WEB_BASE_URL"),
            PlatformFlag(f, "centrifugo-ws-url", "Override CENTRIFUGO_WS_URL"),
            PlatformFlag(f, "centrifugo-allowed-origins", "Override CENTRIFUGO_ALLOWED_ORIGINS")};
}

std::vector<Command> PlatformConfigCommands(ParsedFlags& f) {
    // One spec copied into three commands; every copy writes the same f.reveal, so --reveal acts
    // alike for show, get and set, while diff takes none.
    const FlagSpec reveal = BoolFlag("reveal", 0, &f.reveal, "Show secret values instead of masking");
    return {
        WithFlags(Leaf("show", "Print all KEY=value pairs (secrets masked)", kAny, RunPlatformConfigShow), {reveal}),
        WithFlags(Leaf("get [key]", "Print a single value", Exactly(1), RunPlatformConfigGet), {reveal}),
        WithFlags(Leaf("set [key=value]...", "Set one or more values (backs up .env to .env.bak first)", AtLeast(1),
                       RunPlatformConfigSet),
                  {reveal}),
        Leaf("diff", "Compare .env keys with the canonical default set", kAny, RunPlatformConfigDiff)};
}

Command PlatformCommand(ParsedFlags& f) {
    // Install takes the stack flags, then the three type-selection flags that their environment
    // variables can stand in for, then --non-interactive; completion offers them in this order.
    std::vector<FlagSpec> installFlags = StackFlags(f);
    installFlags.push_back(FromEnv(
        StringFlag("type", 0, &f.installType, "Install type: all | direction | services | core"), "INSTALL_TYPE"));
    installFlags.push_back(
        FromEnv(CommaList("directions", &f.installDirections, "Directions to install with --type direction"),
                "INSTALL_DIRECTIONS"));
    installFlags.push_back(FromEnv(
        CommaList("services", &f.installServices, "Services to install with --type services"), "INSTALL_SERVICES"));
    installFlags.push_back(BoolFlag("non-interactive", 0, &f.installPlatformNonInteractive,
                                    "Fail instead of prompting when the type is not specified"));

    std::vector<Command> children;
    children.push_back(WithLongHelp(
        WithFlags(Leaf("install", "Install the platform stack (files, secrets, migrate, up)", kAny, RunPlatformInstall),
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
    // StackFlags is called again because installFlags was moved into install above.
    children.push_back(WithFlags(
        Leaf("update", "Refresh stack files, optionally rewrite public URLs, migrate, up", kAny, RunPlatformUpdate),
        StackFlags(f)));
    children.push_back(
        Leaf("migrate", "Apply service migrations and ensure the MinIO bucket", kAny, RunPlatformMigrate));
    children.push_back(Leaf("up", "Start or recreate stack containers (docker compose up -d)", kAny, RunPlatformUp));
    children.push_back(
        WithFlags(Leaf("down", "Stop the stack (docker compose down)", kAny, RunPlatformDown),
                  {BoolFlag("volumes", 'v', &f.downVolumes, "Also remove named volumes (DESTROYS DATA)")}));
    children.push_back(Leaf("ps", "Show stack status (docker compose ps)", kAny, RunPlatformPs));
    children.push_back(
        WithFlags(Leaf("logs [service...]", "Show stack logs (docker compose logs)", kAny, RunPlatformLogs),
                  {BoolFlag("follow", 'f', &f.platformLogsFollow, "Follow log output"),
                   StringFlag("tail", 'n', &f.platformLogsTail, "Number of lines to show from the end of each log"),
                   StringFlag("since", 0, &f.platformLogsSince, "Show logs since (e.g. 2013-01-02T13:23:37Z, 42m)")}));
    // This --services writes f.upgradeServices, distinct from install's f.installServices of the
    // same name, because each command owns its flags.
    children.push_back(WithLongHelp(
        WithFlags(Leaf("upgrade", "Update images for installed services only, recreate changed ones", kAny,
                       RunPlatformUpgrade),
                  {BoolFlag("yes", 0, &f.upgradeYes, "Do not ask for confirmation"),
                   BoolFlag("check", 0, &f.upgradeCheck, "Only report available updates"),
                   BoolFlag("rollback", 0, &f.upgradeRollback, "Revert TAG to the value before the last upgrade"),
                   CommaList("services", &f.upgradeServices, "Restrict to an installed subset")}),
        "Pull images and recreate containers only for the installed service set\n"
        "(from .kel-state.json). Reports which images actually changed.\n"
        "\n"
        "  kel platform upgrade --check            # report only, touch nothing\n"
        "  kel platform upgrade --yes              # no confirmation prompt\n"
        "  kel platform upgrade --services x,y     # subset of installed services\n"
        "  kel platform upgrade --rollback         # revert TAG to the pre-upgrade value"));
    children.push_back(
        Leaf("services", "Show install state per service (direction, status, image)", kAny, RunPlatformServicesTable));
    children.push_back(WithLongHelp(
        Leaf("enable [service]", "Add a service to the install state and start it", Exactly(1), RunPlatformEnable),
        "Add a service to the install state, resolve its dependencies and start it.\n"
        "\n"
        "  kel platform enable data-tables\n"
        "  kel platform enable velkarin\n"));
    children.push_back(Leaf("disable [service]", "Stop a service and remove it from the install state", Exactly(1),
                            RunPlatformDisable));
    // Three of collect's string flags can be stood in for by COLLECT_* variables; FlagHelp adds no
    // "(env COLLECT_OUT)" to --out because its text already names that variable.
    children.push_back(WithLongHelp(
        WithFlags(
            Leaf("collect [service...]", "Collect logs and diagnostics into a tar.gz bundle for incident investigation",
                 kAny, RunPlatformCollect),
            {FromEnv(StringFlag("since", 0, &f.collectSince,
                                "Logs since (docker duration or timestamp), \"all\" for no limit"),
                     "COLLECT_SINCE"),
             FromEnv(StringFlag("tail", 'n', &f.collectTail, "Number of lines to collect from the end of each log"),
                     "COLLECT_TAIL"),
             FromEnv(
                 StringFlag("out", 0, &f.collectOut,
                            "Output archive path (default tarnwick-logs-<timestamp>.tar.gz in cwd, env COLLECT_OUT)"),
                 "COLLECT_OUT"),
             BoolFlag("no-redact", 0, &f.collectNoRedact, "Do not scrub secret values from the bundle")}),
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
    // A group, so typing it without a sub-command prints this long help instead of running
    // anything.
    children.push_back(WithLongHelp(
        Group("config", "Inspect and edit the platform .env (secrets masked by default)", PlatformConfigCommands(f)),
        "Show, get, set and diff platform configuration stored in <dir>/.env.\n"
        "\n"
        "  kel platform config show [--reveal]\n"
        "  kel platform config get TAG\n"
        "  kel platform config set TAG=v2 REGISTRY=brasvik   # backs up .env first\n"
        "  kel platform config diff                          # vs canonical default keys"));

    // Platform commands report their own failures without the usage text.
    std::function<void(Command&)> quiet = [&](Command& command) {
        // Set on the way down so every command under platform, however deep, is quieted;
        // std::function lets the lambda call itself.
        command.usageOnError = false;
        for (Command& child : command.children) quiet(child);
    };
    // Only the children are walked: the platform group built below keeps usageOnError true.
    for (Command& child : children) quiet(child);

    // dir and base-url are inherited, so CompleteTree gives every command under platform pointers
    // to them inside the platform group's own flags vector.
    FlagSpec dir = PlatformFlag(f, "dir", "Install directory");
    dir.inherited = true;
    FlagSpec baseURL = PlatformFlag(f, "base-url", "Base URL for stack files");
    baseURL.inherited = true;
    return WithLongHelp(
        WithFlags(Group("platform", "Install and manage the TarnWick platform stack", std::move(children)),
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

// Pre-order walk: a command's path is its parent's plus its name ("kel" at the root, "kel platform
// config set" three levels below), and its inherited list is every flag its ancestors marked
// inherited, outermost first. Its own inherited flags go only into the copy passed to its
// children, so no command lists them twice.
void CompleteTree(Command& command, const std::string& parentPath, const std::vector<const FlagSpec*>& fromAbove) {
    command.path = parentPath.empty() ? std::string(command.name) : parentPath + " " + std::string(command.name);
    command.inheritedFlags = fromAbove;
    std::vector<const FlagSpec*> passedOn = fromAbove;
    for (const FlagSpec& flag : command.flags) {
        if (flag.inherited) passedOn.push_back(&flag);
    }
    // With passedOn, each platform sub-command gets json from the root and dir and base-url from
    // platform.
    for (Command& child : command.children) CompleteTree(child, command.path, passedOn);
}

}  // namespace

// Root children in this order: runner commands, agent commands, platform, help, completion; the
// completion scripts sort names themselves.
Command BuildCommandTree(ParsedFlags& flags) {
    std::vector<Command> children = RunnerCommands(flags);
    for (Command& command : AgentCommands(flags)) children.push_back(std::move(command));
    children.push_back(PlatformCommand(flags));
    children.push_back(HelpCommand());
    children.push_back(CompletionCommand());

    // json is inherited by every command below the root; version stays the root's alone.
    FlagSpec json = BoolFlag("json", 0, &flags.json, "Output in JSON format");
    json.inherited = true;
    Command root = WithFlags(Group("kel", "TarnWick CLI — runners and platform stack", std::move(children)),
                             {json, BoolFlag("version", 0, &flags.version, "version for kel")});
    // Must run last, on the complete tree, because it stores pointers into the flags vectors.
    // Returning root elides or moves it, and a vector's move keeps its heap buffer, so those
    // pointers stay valid; a copy of the tree would still point into the original.
    CompleteTree(root, "", {});
    return root;
}

}  // namespace kel::cli
