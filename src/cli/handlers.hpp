#pragma once

// Every command's handler, in the order of the command tree. Each lives in the file
// named after its command path: `kel platform config set` in platform_config_command.cpp,
// `kel restart` in restart_command.cpp.
#include "cli/command.hpp"

namespace kel::cli {

// `kel help [command...]`: the help of any command.
Command HelpCommand();
// `kel completion bash|zsh|fish`: a completion script generated from the tree.
Command CompletionCommand();

// `kel install <plugin>`: download the runner, refresh the plugin cache, create an instance.
CommandResult RunInstall(CommandContext& context);
// `kel start <instance_id|plugin>`: start an instance, or create one from the cached plugin.
CommandResult RunStart(CommandContext& context);
// `kel stop <instance_id>`.
CommandResult RunStop(CommandContext& context);
// `kel restart <instance_id>`: store new settings, then stop and start the runner.
CommandResult RunRestart(CommandContext& context);
// `kel remove <instance_id>`: stop the runner, delete its directory and its entry.
CommandResult RunRemove(CommandContext& context);
// `kel update <instance_id>`: swap in the newest runner executable, rolling back to the
// old one when the new one cannot be started.
CommandResult RunUpdate(CommandContext& context);
// `kel status`: every registered instance with its CPU and memory use, as a table or JSON.
CommandResult RunStatus(CommandContext& context);
// `kel logs <instance_id>`: the last lines of the runner's log, then optionally follow it.
CommandResult RunLogs(CommandContext& context);
// `kel config get <instance_id>` and `kel config set <instance_id> <key> <value>`.
CommandResult RunConfigGet(CommandContext& context);
CommandResult RunConfigSet(CommandContext& context);

// `kel connect [app_url]`: connect this host as a CLI agent, in the foreground or in the background.
CommandResult RunConnect(CommandContext& context);
// `kel connects list|add|remove`: the saved connection targets.
CommandResult RunConnectsList(CommandContext& context);
CommandResult RunConnectsAdd(CommandContext& context);
CommandResult RunConnectsRemove(CommandContext& context);

// `kel platform install`, `update`, `up`, `migrate`, `down`, `ps` and `logs`.
CommandResult RunPlatformInstall(CommandContext& context);
CommandResult RunPlatformUpdate(CommandContext& context);
CommandResult RunPlatformUp(CommandContext& context);
CommandResult RunPlatformMigrate(CommandContext& context);
CommandResult RunPlatformDown(CommandContext& context);
CommandResult RunPlatformPs(CommandContext& context);
CommandResult RunPlatformLogs(CommandContext& context);
// `kel platform upgrade`, `enable`, `disable` and `services`.
CommandResult RunPlatformUpgrade(CommandContext& context);
CommandResult RunPlatformEnable(CommandContext& context);
CommandResult RunPlatformDisable(CommandContext& context);
CommandResult RunPlatformServicesTable(CommandContext& context);
// `kel platform config show|get|set|diff`: the install's .env, secrets masked unless --reveal.
CommandResult RunPlatformConfigShow(CommandContext& context);
CommandResult RunPlatformConfigGet(CommandContext& context);
CommandResult RunPlatformConfigSet(CommandContext& context);
CommandResult RunPlatformConfigDiff(CommandContext& context);
// `kel platform collect [service...]`: the diagnostics bundle.
CommandResult RunPlatformCollect(CommandContext& context);

}  // namespace kel::cli
