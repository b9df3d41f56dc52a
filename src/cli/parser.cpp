#include "cli/parser.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/go_quote.hpp"

namespace kel::cli {

namespace {

// One flag as it appeared on the command line; a bool flag given bare has no value.
struct Occurrence {
    const FlagSpec* flag;
    std::optional<std::string> value;
};

// A command the words entered, with the flags given while it was the deepest one.
struct Level {
    const Command* command;
    std::vector<Occurrence> occurrences;
};

enum class WordKind { Long, Short, Positional };

// "-" alone is an argument (it commonly names standard input); every other word that
// begins with a dash is a flag, so "-5" and "--=" are refused instead of passed on.
WordKind Classify(std::string_view word) {
    if (word.size() > 2 && word.starts_with("--")) return WordKind::Long;
    if (word.size() > 1 && word[0] == '-') return WordKind::Short;
    return WordKind::Positional;
}

std::string TypeName(FlagKind kind) { return kind == FlagKind::Int ? "INT" : "TEXT"; }

std::string LongName(const FlagSpec& flag) { return "--" + std::string(flag.name); }

// The flags a command accepts: its own, those it inherits, and help.
class FlagLookup {
public:
    FlagLookup(const Command& command, const FlagSpec& help) : command_(command), help_(help) {}

    const FlagSpec* Long(std::string_view name) const {
        return Find([&](const FlagSpec& flag) { return flag.name == name; });
    }
    const FlagSpec* Short(char name) const {
        return Find([&](const FlagSpec& flag) { return flag.shortName == name; });
    }

private:
    template <typename Match>
    const FlagSpec* Find(Match match) const {
        for (const FlagSpec& flag : command_.flags) {
            if (match(flag)) return &flag;
        }
        for (const FlagSpec* flag : command_.inheritedFlags) {
            if (match(*flag)) return flag;
        }
        return match(help_) ? &help_ : nullptr;
    }

    const Command& command_;
    const FlagSpec& help_;
};

// The truth value of "--flag=value": exactly the usual spellings, nothing looser.
std::optional<bool> FlagTruth(std::string_view value) {
    for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
        if (value == yes) return true;
    }
    for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
        if (value == no) return false;
    }
    return std::nullopt;
}

// A whole number in decimal, octal (leading 0) or hexadecimal (leading 0x); an empty value is 0.
std::optional<int> FlagInt(const std::string& value) {
    if (value.empty()) return 0;
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(value.c_str(), &end, 0);
    if (end != value.c_str() + value.size() || errno == ERANGE || number < INT_MIN || number > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(number);
}

// Comma-list values: empty pieces are dropped; an empty word is kept as one empty value.
std::vector<std::string> CommaPieces(const std::string& value) {
    if (value.empty()) return {""};
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::string piece = value.substr(start, comma - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (comma == std::string::npos) return pieces;
        start = comma + 1;
    }
}

Error MissingValue(const FlagSpec& flag) {
    return Error(LongName(flag) + ": 1 required " + TypeName(flag.kind) + " missing");
}

Error ConversionError(const FlagSpec& flag, const std::string& value) {
    return Error("Could not convert: " + LongName(flag) + " = " + value);
}

// Stores every occurrence of a level in its flag's variable. A list given at one level
// holds exactly the values given there.
std::optional<Error> Apply(const Level& level) {
    std::vector<const FlagSpec*> listsStarted;
    for (const Occurrence& occurrence : level.occurrences) {
        const FlagSpec& flag = *occurrence.flag;
        const std::string value = occurrence.value.value_or("");
        switch (flag.kind) {
            case FlagKind::Bool: {
                const std::optional<bool> truth = occurrence.value ? FlagTruth(value) : true;
                if (!truth) return ConversionError(flag, value);
                *std::get<bool*>(flag.target) = *truth;
                break;
            }
            case FlagKind::Int: {
                const std::optional<int> number = FlagInt(value);
                if (!number) return ConversionError(flag, value);
                *std::get<int*>(flag.target) = *number;
                break;
            }
            case FlagKind::String: *std::get<std::string*>(flag.target) = value; break;
            case FlagKind::StringList:
            case FlagKind::CommaList: {
                auto& list = *std::get<std::vector<std::string>*>(flag.target);
                if (std::find(listsStarted.begin(), listsStarted.end(), &flag) == listsStarted.end()) {
                    listsStarted.push_back(&flag);
                    list.clear();
                }
                if (flag.kind == FlagKind::StringList) {
                    list.push_back(value);
                    break;
                }
                const std::vector<std::string> pieces = CommaPieces(value);
                if (pieces.empty()) return MissingValue(flag);
                list.insert(list.end(), pieces.begin(), pieces.end());
                break;
            }
        }
    }
    return std::nullopt;
}

const Command* ChildNamed(const Command& command, std::string_view name) {
    for (const Command& child : command.children) {
        if (child.name == name) return &child;
    }
    return nullptr;
}

}  // namespace

std::expected<ParsedCommandLine, ParseFailure> ParseCommandLine(const Command& root,
                                                                const std::vector<std::string>& words) {
    // Everything after the first "--" is an argument of the command the words before it
    // select, even when it begins with "-".
    const auto marker = std::find(words.begin(), words.end(), std::string("--"));

    bool helpGiven = false;
    const FlagSpec help{"help", 'h', FlagKind::Bool, "", &helpGiven, ""};
    std::vector<Level> levels{{&root, {}}};
    std::vector<std::string> positionals;
    // The first word nothing accepted, as the message that reports it. Help still wins
    // over it, so it is reported only once every word has been read.
    std::optional<std::string> firstRefusal;
    auto refuse = [&](std::string message) {
        if (!firstRefusal) firstRefusal = std::move(message);
    };
    // A word that names no command ends the command path: later words never select one.
    bool pathEnded = false;
    auto fail = [&](Error error) { return std::unexpected(ParseFailure{levels.back().command, std::move(error)}); };

    for (auto it = words.begin(); it != marker; ++it) {
        std::string word = *it;
        // A cluster of short flags ("-fn3") is taken one letter at a time; what follows a
        // bool flag is read again as a word of its own ("-f" then "-n3").
        for (bool again = true; again;) {
            again = false;
            Level& level = levels.back();
            const Command& command = *level.command;
            const FlagLookup lookup(command, help);
            const auto takeValue = [&]() -> std::optional<std::string> {
                if (it + 1 == marker) return std::nullopt;
                return *++it;
            };
            switch (Classify(word)) {
                case WordKind::Long: {
                    const std::size_t equals = word.find('=');
                    const std::string name = word.substr(2, equals - 2);
                    if (name.empty()) {
                        refuse("unknown flag: --=");
                        break;
                    }
                    if (name[0] == '-') {
                        refuse("bad flag syntax: " + word);
                        break;
                    }
                    const FlagSpec* flag = lookup.Long(name);
                    if (flag == nullptr) {
                        refuse("unknown flag: --" + name);
                        break;
                    }
                    std::optional<std::string> value;
                    if (equals != std::string::npos) value = word.substr(equals + 1);
                    if (!value && flag->kind != FlagKind::Bool) value = takeValue();
                    if (!value && flag->kind != FlagKind::Bool) {
                        return fail(MissingValue(*flag));
                    }
                    // "--flag=" on a bool flag is the flag given bare.
                    if (flag->kind == FlagKind::Bool && value && value->empty()) value.reset();
                    level.occurrences.push_back({flag, std::move(value)});
                    break;
                }
                case WordKind::Short: {
                    const FlagSpec* flag = lookup.Short(word[1]);
                    if (flag == nullptr) {
                        refuse("unknown flag: " + word);
                        break;
                    }
                    std::string rest = word.substr(2);
                    // "-n=5" and "-f=false": what follows "=" is the value, whatever the kind.
                    std::optional<std::string> attached;
                    if (rest.starts_with('=')) attached = rest.substr(1);
                    if (flag->kind == FlagKind::Bool) {
                        if (attached && attached->empty()) attached.reset();
                        level.occurrences.push_back({flag, attached});
                        if (!attached && !rest.empty() && !rest.starts_with('=')) {
                            word = "-" + rest;
                            again = true;
                        }
                        break;
                    }
                    if (!attached && !rest.empty()) attached = rest;
                    std::optional<std::string> value = attached ? attached : takeValue();
                    if (!value) {
                        return fail(MissingValue(*flag));
                    }
                    level.occurrences.push_back({flag, std::move(value)});
                    break;
                }
                case WordKind::Positional:
                    if (command.children.empty()) {
                        positionals.push_back(word);
                    } else if (const Command* child = pathEnded ? nullptr : ChildNamed(command, word)) {
                        // At most one sub-command per level: later words never select a
                        // sibling or an ancestor's command.
                        levels.push_back({child, {}});
                    } else {
                        refuse("unknown command " + GoQuote(word) + " for " + GoQuote(command.path));
                        pathEnded = true;
                    }
                    break;
            }
        }
    }

    // A flag given before a sub-command word must also belong to that sub-command:
    // "kel --version status" is refused as "kel status --version" is.
    const Command& selected = *levels.back().command;
    const FlagLookup selectedFlags(selected, help);
    for (const Level& level : levels) {
        for (const Occurrence& occurrence : level.occurrences) {
            if (selectedFlags.Long(occurrence.flag->name) == nullptr)
                refuse("unknown flag: " + LongName(*occurrence.flag));
        }
    }

    for (const Level& level : levels) {
        if (auto error = Apply(level)) return fail(std::move(*error));
    }

    const std::vector<std::string> afterMarker(marker == words.end() ? marker : marker + 1, words.end());
    if (!afterMarker.empty() && !selected.children.empty() && !firstRefusal) {
        return fail(Error("unknown command " + GoQuote(afterMarker.front()) + " for " + GoQuote(selected.path)));
    }

    ParsedCommandLine parsed;
    parsed.command = &selected;
    parsed.args = std::move(positionals);
    parsed.args.insert(parsed.args.end(), afterMarker.begin(), afterMarker.end());
    for (const Level& level : levels) {
        for (const Occurrence& occurrence : level.occurrences) parsed.changedFlags.emplace(occurrence.flag->name);
    }
    parsed.helpRequested = helpGiven;
    if (parsed.helpRequested || !firstRefusal) return parsed;
    return fail(Error(*firstRefusal));
}

}  // namespace kel::cli
