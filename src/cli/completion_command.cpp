/*
 * Provides kel completion: CompletionCommand builds the leaf, and its handler writes to standard
 * output the script for the shell named by its one argument, built from context.root so that the
 * script covers the whole tree.
 */
#include "cli/handlers.hpp"

#include "base/console.hpp"
#include "cli/completion.hpp"

namespace kel::cli {

CommandResult RunCompletion(CommandContext& context) {
    // The first argument names the shell; an unsupported name comes back as an Error for the entry
    // point.
    auto script = CompletionScript(context.root, context.args.front());
    if (!script) return Fail(script.error());
    if (auto written = WriteStdout(*script); !written) return Fail(written.error());
    return ExitStatus{0};
}

Command CompletionCommand() {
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
    command.handler = RunCompletion;
    return command;
}

}  // namespace kel::cli
