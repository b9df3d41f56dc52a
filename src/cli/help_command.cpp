/*
 * Defines the help command. It walks the tree from the root, one child per argument word, and
 * prints the full help of the command it reaches.
 */
#include "cli/handlers.hpp"

#include "base/console.hpp"
#include "base/go_quote.hpp"
#include "cli/help_text.hpp"

namespace kel::cli {

CommandResult RunHelp(CommandContext& context) {
    const Command* command = &context.root;
    for (const std::string& word : context.args) {
        const Command* next = nullptr;
        for (const Command& child : command->children) {
            // The loop does not break, so if names repeat the last matching child wins. A word
            // that matches no child ends with an error naming that word and the path reached so
            // far.
            if (child.name == word) next = &child;
        }
        if (next == nullptr) return Fail("unknown help topic " + GoQuote(word) + " for " + GoQuote(command->path));
        command = next;
    }
    if (auto written = WriteStdout(HelpText(*command)); !written) return Fail(written.error());
    return ExitStatus{0};
}

Command HelpCommand() {
    Command command;
    command.name = "help";
    command.usage = "help [command]";
    command.shortHelp = "Help about any command";
    command.longHelp = "Help shows the help of any command: kel help [path to command].";
    command.handler = RunHelp;
    return command;
}

}  // namespace kel::cli
