/*
 * Generates shell completion scripts from the command tree. Collect flattens the tree into one
 * CompletionNode per command, keyed by its space-separated path, with the sub-commands and visible
 * flags to offer there. Each script builder emits a shell function that walks the typed words,
 * extending the path only when "path word" is a known step from PathSteps, then offers the
 * candidates listed for the path it reached. Paths and words are quoted with ShellQuote or
 * FishQuote so spaces and quotes in help text stay literal.
 */
#include "cli/completion.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "base/go_quote.hpp"

namespace kel::cli {

namespace {

// takesValue is true for every non-bool flag; only the fish script uses it, adding -r.
struct Candidate {
    std::string word;  // "install", "--lines", "-n"
    std::string description;
    bool takesValue = false;
};

struct CompletionNode {
    std::string path;
    std::vector<Candidate> subcommands;
    std::vector<Candidate> flags;
};

// Pre-order: a command's node precedes its children's, and children are visited in name order, the
// same order their words are offered in. Every node, leaves included, gets --help and -h, then its
// own flags, then inherited ones.
std::vector<CompletionNode> Collect(const Command& root) {
    std::vector<CompletionNode> nodes;
    std::function<void(const Command&)> visit = [&](const Command& command) {
        CompletionNode node{command.path, {}, {}};
        std::vector<const Command*> children;
        for (const Command& child : command.children) children.push_back(&child);
        std::sort(children.begin(), children.end(), [](auto* a, auto* b) { return a->name < b->name; });
        for (const Command* child : children)
            node.subcommands.push_back({std::string(child->name), std::string(child->shortHelp)});
        const std::string helpForCommand = "help for " + std::string(command.name);
        node.flags.push_back({"--help", helpForCommand});
        node.flags.push_back({"-h", helpForCommand});
        const auto addFlag = [&](const FlagSpec& flag) {
            // Hidden flags are left out of every script.
            if (flag.hidden) return;
            const bool takesValue = flag.kind != FlagKind::Bool;
            const std::string help = FlagHelp(flag);
            node.flags.push_back({"--" + std::string(flag.name), help, takesValue});
            if (flag.shortName != 0) node.flags.push_back({std::string("-") + flag.shortName, help, takesValue});
        };
        for (const FlagSpec& flag : command.flags) addFlag(flag);
        for (const FlagSpec* flag : command.inheritedFlags) addFlag(*flag);
        nodes.push_back(std::move(node));
        for (const Command* child : children) visit(*child);
    };
    visit(root);
    return nodes;
}

// 'text' for POSIX shells: a single quote becomes '\''.
std::string ShellQuote(std::string_view text) {
    // it's becomes 'it'\''s': close the quote, add an escaped quote, reopen.
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

// 'text' for fish, where backslash and single quote are escaped inside single quotes.
std::string FishQuote(std::string_view text) {
    // a'b becomes 'a\'b'.
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

// The case patterns that extend the command path by one sub-command word.
std::vector<std::string> PathSteps(const std::vector<CompletionNode>& nodes) {
    // For a root "kel" with child "platform", one step is "kel platform". The scripts advance only
    // on these, so flags and arguments leave the path as it is: "kel platform --dir x config"
    // still reaches "kel platform config".
    std::vector<std::string> steps;
    for (const CompletionNode& node : nodes) {
        for (const Candidate& sub : node.subcommands) steps.push_back(node.path + " " + sub.word);
    }
    return steps;
}

std::string BashScript(const std::vector<CompletionNode>& nodes) {
    std::string script =
        "# bash completion for kel\n"
        "_kel_completions() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} cmdpath=kel word i\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        word=${COMP_WORDS[i]}\n"
        "        case \"$cmdpath $word\" in\n";
    const auto steps = PathSteps(nodes);
    script += "            ";
    // The steps joined with | form one case pattern; each is quoted so that its spaces match
    // literally.
    for (std::size_t i = 0; i < steps.size(); ++i) script.append(i ? "|" : "").append(ShellQuote(steps[i]));
    script +=
        ") cmdpath=\"$cmdpath $word\" ;;\n"
        "        esac\n"
        "    done\n"
        "    local candidates=\n"
        "    case \"$cmdpath\" in\n";
    for (const CompletionNode& node : nodes) {
        std::string words;
        // Bash gets a flat word list per path, sub-commands first; compgen filters it by the word
        // under the cursor, and -o default falls back to file names when nothing matches.
        for (const Candidate& c : node.subcommands) words += (words.empty() ? "" : " ") + c.word;
        for (const Candidate& c : node.flags) words += (words.empty() ? "" : " ") + c.word;
        script += "        " + ShellQuote(node.path) + ") candidates=" + ShellQuote(words) + " ;;\n";
    }
    script +=
        "    esac\n"
        "    COMPREPLY=($(compgen -W \"$candidates\" -- \"$cur\"))\n"
        "}\n"
        "complete -o default -F _kel_completions kel\n";
    return script;
}

std::string ZshScript(const std::vector<CompletionNode>& nodes) {
    std::string script =
        "#compdef kel\n"
        "# zsh completion for kel\n"
        "_kel() {\n"
        "    local cmdpath=kel word\n"
        "    local -a subcommands flags\n"
        "    for word in \"${(@)words[2,CURRENT-1]}\"; do\n"
        "        case \"$cmdpath $word\" in\n";
    const auto steps = PathSteps(nodes);
    script += "            (";
    for (std::size_t i = 0; i < steps.size(); ++i) script.append(i ? "|" : "").append(ShellQuote(steps[i]));
    script +=
        ") cmdpath=\"$cmdpath $word\" ;;\n"
        "        esac\n"
        "    done\n"
        "    case \"$cmdpath\" in\n";
    for (const CompletionNode& node : nodes) {
        // Zsh pairs each sub-command with its description as word:description for _describe; flags
        // go in a plain list offered only when the typed prefix starts with -.
        script += "        (" + ShellQuote(node.path) + ")\n            subcommands=(";
        for (const Candidate& c : node.subcommands) script.append(" ").append(ShellQuote(c.word + ":" + c.description));
        script += " )\n            flags=(";
        for (const Candidate& c : node.flags) script.append(" ").append(ShellQuote(c.word));
        script += " ) ;;\n";
    }
    script +=
        "    esac\n"
        "    if [[ $PREFIX == -* ]]; then\n"
        "        compadd -- $flags\n"
        "    elif (( ${#subcommands} )); then\n"
        "        _describe -t commands 'kel command' subcommands\n"
        "    else\n"
        "        _files\n"
        "    fi\n"
        "}\n"
        "if [[ $funcstack[1] == _kel ]]; then\n"
        "    _kel \"$@\"\n"
        "else\n"
        "    compdef _kel kel\n"
        "fi\n";
    return script;
}

std::string FishScript(const std::vector<CompletionNode>& nodes) {
    std::string script =
        "# fish completion for kel\n"
        "function __kel_command_path\n"
        "    set -l cmdpath kel\n"
        "    for word in (commandline -opc)[2..-1]\n"
        "        switch \"$cmdpath $word\"\n"
        "            case";
    for (const std::string& step : PathSteps(nodes)) script.append(" ").append(FishQuote(step));
    script +=
        "\n"
        "                set cmdpath \"$cmdpath $word\"\n"
        "        end\n"
        "    end\n"
        "    echo $cmdpath\n"
        "end\n"
        "function __kel_at\n"
        "    test (__kel_command_path) = \"$argv[1]\"\n"
        "end\n";
    for (const CompletionNode& node : nodes) {
        // The path is shell-quoted for __kel_at, then the whole call is fish-quoted as the -n
        // condition, so "kel platform" reaches test as one argument.
        const std::string condition = " -n " + FishQuote("__kel_at " + ShellQuote(node.path));
        for (const Candidate& c : node.subcommands) {
            // -f keeps fish from offering file names beside the sub-commands.
            script += "complete -c kel -f" + condition + " -a " + FishQuote(c.word) + " -d " +
                      FishQuote(c.description) + "\n";
        }
        for (const Candidate& c : node.flags) {
            // --lines becomes -l lines and -n becomes -s n; -r marks a flag that needs a value.
            const std::string option = c.word.starts_with("--") ? " -l " + c.word.substr(2) : " -s " + c.word.substr(1);
            script += "complete -c kel" + condition + option + (c.takesValue ? " -r" : "") + " -d " +
                      FishQuote(c.description) + "\n";
        }
    }
    return script;
}

}  // namespace

Result<std::string> CompletionScript(const Command& root, std::string_view shell) {
    // The tree is collected before the shell is checked, so an unknown shell still costs a full
    // walk.
    const auto nodes = Collect(root);
    if (shell == "bash") return BashScript(nodes);
    if (shell == "zsh") return ZshScript(nodes);
    if (shell == "fish") return FishScript(nodes);
    return Fail("unsupported shell " + GoQuote(shell) + " (choose bash, zsh or fish)");
}

}  // namespace kel::cli
