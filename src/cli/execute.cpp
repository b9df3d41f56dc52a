/*
 * Runs one invocation from start to finish. It builds the command tree with every flag bound into
 * one ParsedFlags, parses the words after the program name, and then prints the version, prints
 * help, or checks the argument count and calls the chosen command's handler with a CommandContext.
 * Every error path goes through ReportError, which prints the usage first when the command asks
 * for it and returns 1.
 */
#include "cli/execute.hpp"

#include <unistd.h>

#include <cstdio>

#include "base/console.hpp"
#include "base/line_reader.hpp"
#include "cli/arg_rule.hpp"
#include "cli/command_tree.hpp"
#include "cli/help_text.hpp"
#include "cli/parser.hpp"
#include "cli/version.hpp"

namespace kel::cli {

namespace {

int ReportError(const Command& command, const std::string& message) {
    if (command.usageOnError) {
        const std::string usage = UsageText(command);
        // Standard output is flushed before the usage goes to standard error, so text already
        // printed appears ahead of it.
        std::fflush(stdout);
        std::fwrite(usage.data(), 1, usage.size(), stderr);
    }
    PrintError("{}", message);
    return 1;
}

}  // namespace

int Execute(int argc, char** argv) {
    ParsedFlags flags;
    const Command root = BuildCommandTree(flags);
    // One reader for standard input: two would each buffer lines the other should read.
    LineReader standardInput(STDIN_FILENO);
    const bool colorEnabled = IsTTY(STDOUT_FILENO);

    const std::vector<std::string> words(argv + 1, argv + argc);
    auto parsed = ParseCommandLine(root, words);
    if (!parsed) return ReportError(*parsed.error().command, parsed.error().error.message());

    const Command& command = *parsed->command;
    // --version acts only on the root command, and an explicit help request takes precedence over
    // it.
    if (flags.version && &command == &root && !parsed->helpRequested) {
        auto written = WriteStdout(VersionLine());
        return written ? 0 : ReportError(command, written.error().message());
    }
    if (parsed->helpRequested || command.IsGroup()) {
        auto written = WriteStdout(HelpText(command));
        return written ? 0 : ReportError(command, written.error().message());
    }
    if (auto violation = ArgRuleViolation(command.args, parsed->args.size())) return ReportError(command, *violation);

    CommandContext context{root,         command,      std::move(parsed->args), flags, std::move(parsed->changedFlags),
                           colorEnabled, standardInput};
    const CommandResult result = command.handler(context);
    if (!result) return ReportError(command, result.error().message());
    return result->code;
}

}  // namespace kel::cli
