/*
 * Builds the plain-text usage and help, plus helpers the man pages reuse so both list sub-commands
 * and flags the same way. UsageText assembles the synopsis, the sorted sub-commands and two flag
 * sections. FlagSection pads each row's left column to the widest row, and HelpText puts the long
 * or short help in front.
 */
#include "cli/help_text.hpp"

#include <algorithm>

#include "base/go_quote.hpp"

namespace kel::cli {

namespace {

struct FlagRow {
    std::string left;
    std::string help;
};

FlagRow MakeFlagRow(const FlagSpec& flag) {
    FlagRow row;
    const std::string name(flag.name);
    // With a short name the row begins "  -n, --"; without one, six spaces keep "--" in line with
    // the rows that have a short name.
    row.left = flag.shortName != 0 ? std::string("  -") + flag.shortName + ", --" + name : "      --" + name;
    const std::string type = FlagTypeName(flag.kind);
    // Bool flags have an empty type name, so their rows show no value word.
    if (!type.empty()) row.left += " " + type;
    row.help = FlagHelp(flag);
    if (!flag.defaultText.empty()) {
        row.help += " (default " + ShownDefault(flag) + ")";
    }
    return row;
}

std::vector<FlagRow> VisibleRows(const std::vector<const FlagSpec*>& flags) {
    std::vector<FlagRow> rows;
    for (const FlagSpec* flag : VisibleFlags(flags)) rows.push_back(MakeFlagRow(*flag));
    return rows;
}

std::string FlagSection(const std::string& title, const std::vector<FlagRow>& rows) {
    if (rows.empty()) return "";
    std::size_t width = 0;
    for (const FlagRow& row : rows) width = std::max(width, row.left.size());
    std::string text = "\n" + title + ":\n";
    for (const FlagRow& row : rows) {
        // With left columns of 12 and 20 characters the width is 20, so the first row gets 11
        // spaces and the second gets 3 before the help.
        text += row.left + std::string(width - row.left.size() + 3, ' ') + row.help + "\n";
    }
    return text;
}

}  // namespace

std::string ParentPath(const Command& command) {
    const auto space = command.path.rfind(' ');
    // The trailing space is kept: "kel platform install" gives "kel platform ", and the root's
    // path, which has no space, gives "".
    return space == std::string::npos ? "" : command.path.substr(0, space + 1);
}

std::vector<const Command*> SortedChildren(const Command& command) {
    std::vector<const Command*> children;
    for (const Command& child : command.children) children.push_back(&child);
    std::sort(children.begin(), children.end(), [](const Command* a, const Command* b) { return a->name < b->name; });
    return children;
}

std::vector<const FlagSpec*> OwnFlags(const Command& command) {
    std::vector<const FlagSpec*> flags;
    for (const FlagSpec& flag : command.flags) flags.push_back(&flag);
    return flags;
}

std::vector<const FlagSpec*> VisibleFlags(std::vector<const FlagSpec*> flags) {
    // The vector is taken by value, so erasing and sorting leave the caller's list untouched.
    std::erase_if(flags, [](const FlagSpec* flag) { return flag->hidden; });
    std::sort(flags.begin(), flags.end(), [](const FlagSpec* a, const FlagSpec* b) { return a->name < b->name; });
    return flags;
}

std::string ShownDefault(const FlagSpec& flag) {
    return flag.kind == FlagKind::String ? GoQuote(flag.defaultText) : flag.defaultText;
}

std::string FlagTypeName(FlagKind kind) {
    switch (kind) {
        case FlagKind::Bool: return "";
        case FlagKind::Int: return "int";
        case FlagKind::String: return "string";
        case FlagKind::StringList: return "stringList";
        case FlagKind::CommaList: return "commaList";
    }
    return "";
}

std::string UsageText(const Command& command) {
    std::string text = "Usage:\n";
    // A group prints only its "[command]" line. For other commands the usage is appended to the
    // parent path, so the line reads "kel help [command] [flags]".
    if (!command.IsGroup()) text += "  " + ParentPath(command) + std::string(command.usage) + " [flags]\n";
    if (!command.children.empty()) text += "  " + command.path + " [command]\n";

    if (!command.children.empty()) {
        const auto children = SortedChildren(command);
        std::size_t width = 0;
        for (const Command* child : children) width = std::max(width, child->name.size());
        text += "\nAvailable Commands:\n";
        for (const Command* child : children) {
            text += "  " + std::string(child->name) + std::string(width - child->name.size() + 3, ' ') +
                    std::string(child->shortHelp) + "\n";
        }
    }

    // The -h row is built here and placed ahead of the sorted own flags, so every command lists it
    // and the Flags section is never empty.
    std::vector<FlagRow> own{{"  -h, --help", "help for " + std::string(command.name)}};
    for (FlagRow& row : VisibleRows(OwnFlags(command))) own.push_back(std::move(row));
    text += FlagSection("Flags", own);
    text += FlagSection("Global Flags", VisibleRows(command.inheritedFlags));

    if (!command.children.empty()) {
        text += "\nUse \"" + command.path + " [command] --help\" for more information about a command.\n";
    }
    return text;
}

std::string HelpText(const Command& command) {
    std::string intro(command.longHelp.empty() ? command.shortHelp : command.longHelp);
    while (!intro.empty() && (intro.back() == '\n' || intro.back() == ' ')) intro.pop_back();
    return intro + "\n\n" + UsageText(command);
}

}  // namespace kel::cli
