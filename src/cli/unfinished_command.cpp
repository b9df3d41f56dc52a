/*
 * Prints the command's path with a not-implemented error and exits with status 1.
 */
#include "cli/unfinished_command.hpp"

#include "base/console.hpp"

namespace kel::cli {

CommandResult runUnfinished(CommandContext& context) {
    PrintError("{}: not implemented yet", context.command.path);
    return ExitStatus{1};
}

}  // namespace kel::cli
