#pragma once

// Every command's handler, in the order of the command tree. Each lives in the file
// named after its command path: `kel platform config set` in platform_config_command.cpp,
// `kel restart` in restart_command.cpp.
#include "cli/command.hpp"

namespace kel::cli {

// `kel help [command...]`: the help of any command.
Command helpCommand();
// `kel completion bash|zsh|fish`: a completion script generated from the tree.
Command completionCommand();

// `kel install <plugin>`: download the runner, refresh the plugin cache, create an instance.
CommandResult runInstall(CommandContext& context);
// `kel start <instance_id|plugin>`: start an instance, or create one from the cached plugin.
CommandResult runStart(CommandContext& context);
// `kel stop <instance_id>`.
CommandResult runStop(CommandContext& context);
// `kel restart <instance_id>`: store new settings, then stop and start the runner.
CommandResult runRestart(CommandContext& context);
// `kel remove <instance_id>`: stop the runner, delete its directory and its entry.
CommandResult runRemove(CommandContext& context);
// `kel update <instance_id>`: swap in the newest runner executable, rolling back to the
// old one when the new one cannot be started.
CommandResult runUpdate(CommandContext& context);
// `kel status`: every registered instance with its CPU and memory use, as a table or JSON.
CommandResult runStatus(CommandContext& context);
// `kel logs <instance_id>`: the last lines of the runner's log, then optionally follow it.
CommandResult runLogs(CommandContext& context);
// `kel config get <instance_id>` and `kel config set <instance_id> <key> <value>`.
CommandResult runConfigGet(CommandContext& context);
CommandResult runConfigSet(CommandContext& context);

// `kel connect [app_url]`: connect this host as a CLI agent, in the foreground or in the background.
CommandResult runConnect(CommandContext& context);
// `kel connects list|add|remove`: the saved connection targets.
CommandResult runConnectsList(CommandContext& context);
CommandResult runConnectsAdd(CommandContext& context);
CommandResult runConnectsRemove(CommandContext& context);

// `kel platform install`, `update`, `up`, `migrate`, `down`, `ps` and `logs`.
CommandResult runPlatformInstall(CommandContext& context);
CommandResult runPlatformUpdate(CommandContext& context);
CommandResult runPlatformUp(CommandContext& context);
CommandResult runPlatformMigrate(CommandContext& context);
CommandResult runPlatformDown(CommandContext& context);
CommandResult runPlatformPs(CommandContext& context);
CommandResult runPlatformLogs(CommandContext& context);
// `kel platform upgrade`, `enable`, `disable` and `services`.
CommandResult runPlatformUpgrade(CommandContext& context);
CommandResult runPlatformEnable(CommandContext& context);
CommandResult runPlatformDisable(CommandContext& context);
CommandResult runPlatformServicesTable(CommandContext& context);
// `kel platform config show|get|set|diff`: the install's .env, secrets masked unless --reveal.
CommandResult runPlatformConfigShow(CommandContext& context);
CommandResult runPlatformConfigGet(CommandContext& context);
CommandResult runPlatformConfigSet(CommandContext& context);
CommandResult runPlatformConfigDiff(CommandContext& context);
// `kel platform collect [service...]`: the diagnostics bundle.
CommandResult runPlatformCollect(CommandContext& context);

}  // namespace kel::cli
