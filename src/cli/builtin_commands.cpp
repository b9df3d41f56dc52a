/*
 * Builds the built-in help and completion commands. Each factory fills in a Command whose handler
 * receives the root command through its CommandContext. Help walks the command tree by name to the
 * requested command and prints its help text; completion prints the script for one shell.
 */
#include "cli/builtin_commands.hpp"

#include "base/console.hpp"
#include "base/go_quote.hpp"
#include "cli/completion.hpp"
#include "cli/help_text.hpp"

namespace kel::cli {

namespace {

CommandResult runHelp(CommandContext& context) {
    const Command* command = &context.root;
    // Each word selects a child of the command reached so far, and no words leaves the root. When
    // several children share a name, the last one matches.
    for (const std::string& word : context.args) {
        const Command* next = nullptr;
        for (const Command& child : command->children) {
            if (child.name == word) next = &child;
        }
        if (next == nullptr) return Fail("unknown help topic " + GoQuote(word) + " for " + GoQuote(command->path));
        command = next;
    }
    if (auto written = WriteStdout(HelpText(*command)); !written) return Fail(written.error());
    return ExitStatus{0};
}

CommandResult runCompletion(CommandContext& context) {
    // Reads the first argument without a check, relying on the Exactly 1 rule that
    // completionCommand sets.
    auto script = CompletionScript(context.root, context.args.front());
    if (!script) return Fail(script.error());
    if (auto written = WriteStdout(*script); !written) return Fail(written.error());
    return ExitStatus{0};
}

}  // namespace

Command helpCommand() {
    Command command;
    command.name = "help";
    command.usage = "help [command]";
    command.shortHelp = "Help about any command";
    command.longHelp = "Help shows the help of any command: kel help [path to command].";
    command.handler = runHelp;
    return command;
}

Command completionCommand() {
    Command command;
    command.name = "completion";
    command.usage = "completion [bash|zsh|fish]";
    command.shortHelp = "Generate the autocompletion script for the specified shell";
    command.longHelp =
        "Generate the autocompletion script for kel for the specified shell.\n"
        "\n"
        "  bash:  source <(kel completion bash)\n"
        "         or: kel completion bash > /etc/bash_completion.d/kel\n"
        "  zsh:   kel completion zsh > \"${fpath[1]}/_kel\"   (then start a new shell)\n"
        "  fish:  kel completion fish > ~/.config/fish/completions/kel.fish";
    command.args = {ArgRule::Exactly, 1};
    command.handler = runCompletion;
    return command;
}

}  // namespace kel::cli
