#include "cli/parser.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>

#include "base/go_quote.hpp"

namespace kel::cli {

namespace {

// One command of the tree next to the CLI11 application that parses it.
struct Node {
    const Command* command = nullptr;
    CLI::App* app = nullptr;
    std::vector<std::string> positionals;
    bool help = false;
    std::vector<std::unique_ptr<Node>> children;
};

std::string OptionNames(const FlagSpec& flag) {
    std::string names = "--" + flag.name;
    if (flag.shortName != 0) names = std::string("-") + flag.shortName + "," + names;
    return names;
}

void AddFlag(CLI::App& app, const FlagSpec& flag) {
    const std::string names = OptionNames(flag);
    CLI::Option* option = nullptr;
    switch (flag.kind) {
        case FlagKind::Bool: option = app.add_flag(names, *std::get<bool*>(flag.target)); break;
        case FlagKind::Int: option = app.add_option(names, *std::get<int*>(flag.target)); break;
        case FlagKind::String: option = app.add_option(names, *std::get<std::string*>(flag.target)); break;
        case FlagKind::StringList:
        case FlagKind::CommaList:
            // One value per occurrence, every occurrence kept.
            option = app.add_option(names, *std::get<std::vector<std::string>*>(flag.target))
                         ->expected(1)
                         ->take_all()
                         ->allow_extra_args(false);
            if (flag.kind == FlagKind::CommaList) option->delimiter(',');
            break;
    }
    option->description(flag.help);
}

// The parser only enters a sub-command whose name is one of the words, so only those
// commands (and the root) are bound, with their flags; a word that names no command is
// an argument either way. Binding nothing else keeps start-up short for every command.
std::unique_ptr<Node> Bind(const Command& command, CLI::App& app, const std::set<std::string_view>& words) {
    auto node = std::make_unique<Node>();
    node->command = &command;
    node->app = &app;
    app.set_help_flag();
    app.allow_extras();
    app.add_flag("-h,--help", node->help);
    for (const FlagSpec* flag : command.inheritedFlags) AddFlag(app, *flag);
    for (const FlagSpec& flag : command.flags) AddFlag(app, flag);
    if (command.children.empty()) app.add_option("args", node->positionals);
    if (!command.children.empty()) {
        // At most one sub-command: later words never select a sibling or an ancestor's command.
        app.require_subcommand(0, 1);
        for (const Command& child : command.children) {
            if (!words.contains(child.name)) continue;
            node->children.push_back(Bind(child, *app.add_subcommand(child.name, child.shortHelp), words));
        }
    }
    return node;
}

// The chain of commands the parser entered, from the root down.
std::vector<const Node*> SelectedChain(const Node& root) {
    std::vector<const Node*> chain{&root};
    for (;;) {
        const Node* current = chain.back();
        const auto parsed = current->app->get_subcommands();
        if (parsed.empty()) return chain;
        const Node* next = nullptr;
        for (const auto& child : current->children) {
            if (child->app == parsed.front()) next = child.get();
        }
        if (next == nullptr) return chain;
        chain.push_back(next);
    }
}

}  // namespace

std::expected<ParsedCommandLine, ParseFailure> ParseCommandLine(const Command& root,
                                                                const std::vector<std::string>& words) {
    // Everything after the first "--" is an argument of the command the words before it
    // select, even when it begins with "-".
    const auto marker = std::find(words.begin(), words.end(), std::string("--"));
    const std::vector<std::string> afterMarker(marker == words.end() ? marker : marker + 1, words.end());

    CLI::App app(root.shortHelp, root.name);
    const std::set<std::string_view> wordSet(words.begin(), marker);
    const std::unique_ptr<Node> tree = Bind(root, app, wordSet);

    std::vector<std::string> reversed;
    reversed.reserve(words.size() + 1);
    for (auto it = words.begin(); it != marker; ++it) {
        const std::string& word = *it;
        // "--name=" sets an empty value; the parser would otherwise take the next word.
        if (word.size() > 3 && word.starts_with("--") && word.ends_with("=") && word.find('=') == word.size() - 1) {
            reversed.push_back(word.substr(0, word.size() - 1));
            reversed.emplace_back();
        } else {
            reversed.push_back(word);
        }
    }
    std::reverse(reversed.begin(), reversed.end());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        return std::unexpected(ParseFailure{SelectedChain(*tree).back()->command, Error(error.what())});
    }

    const auto chain = SelectedChain(*tree);
    const Node& selected = *chain.back();
    ParsedCommandLine parsed;
    parsed.command = selected.command;
    parsed.args = selected.positionals;
    if (!afterMarker.empty() && !selected.command->children.empty()) {
        return std::unexpected(ParseFailure{selected.command, Error("unknown command " + GoQuote(afterMarker.front()) +
                                                                    " for " + GoQuote(selected.command->path))});
    }
    parsed.args.insert(parsed.args.end(), afterMarker.begin(), afterMarker.end());
    for (const Node* node : chain) {
        parsed.helpRequested = parsed.helpRequested || node->help;
        for (const CLI::Option* option : node->app->get_options()) {
            if (option->nonpositional() && option->count() > 0) parsed.changedFlags.insert(option->get_single_name());
        }
    }
    if (parsed.helpRequested) return parsed;

    for (const Node* node : chain) {
        const auto leftover = node->app->remaining();
        if (leftover.empty()) continue;
        const std::string& word = leftover.front();
        if (word.starts_with("-")) {
            return std::unexpected(ParseFailure{selected.command, Error("unknown flag: " + word)});
        }
        return std::unexpected(ParseFailure{
            selected.command, Error("unknown command " + GoQuote(word) + " for " + GoQuote(selected.command->path))});
    }
    return parsed;
}

}  // namespace kel::cli
