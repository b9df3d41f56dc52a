/*
 * Generates one roff manual page per command by walking the tree depth first from the root. Each
 * page has a title, name, synopsis, description, sub-commands, own and inherited options, then
 * exit status, environment and files sections chosen by the command's family, and a see-also link
 * to its parent. Flag listings come from the same help_text helpers as the plain help, and command
 * and flag text is escaped through Roff.
 */
#include "cli/man_page.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "cli/help_text.hpp"

namespace kel::cli {

namespace {

// Text for roff: backslashes and a leading dot or quote made literal, dashes as minus
// signs, and every character outside ASCII named by its code point.
std::string Roff(std::string_view text) {
    std::string out;
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // A byte of 0x80 or above starts a UTF-8 character. rune.size skips all of its bytes,
            // and the code point is written as a roff escape with at least four hex digits.
            const utf8::Rune rune = utf8::Decode(text, i);
            out += fmt::format("\\[u{:04X}]", static_cast<unsigned>(rune.value));
            i += rune.size;
            lineStart = false;
            continue;
        }
        // A dot or quote at the start of a line would be read as a roff request, so the zero-width
        // \& is placed before it.
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out.push_back(static_cast<char>(c));
        }
        // Only a newline starts a new line; other characters, and the escaped non-ASCII characters
        // above, clear the flag.
        lineStart = c == '\n';
        ++i;
    }
    return out;
}

// "kel platform install" is the page kel-platform-install.
std::string PageName(std::string path) {
    std::replace(path.begin(), path.end(), ' ', '-');
    return path;
}

std::string PageName(const Command& command) { return PageName(command.path); }

std::string FlagItem(const FlagSpec& flag) {
    std::string item = ".TP\n";
    if (flag.shortName != 0) item += fmt::format("\\fB\\-{}\\fR, ", flag.shortName);
    item += "\\fB\\-\\-" + Roff(flag.name) + "\\fR";
    if (const std::string type = FlagTypeName(flag.kind); !type.empty()) item += " \\fI" + type + "\\fR";
    item += "\n" + Roff(FlagHelp(flag)) + "\n";
    if (!flag.defaultText.empty()) {
        item += ".br\nDefault: " + Roff(ShownDefault(flag)) + "\n";
    }
    // The Environment line appears only for flags that name a variable, which matches the closing
    // note of the ENVIRONMENT section.
    if (!flag.environment.empty()) item += ".br\nEnvironment: \\fB" + Roff(flag.environment) + "\\fR\n";
    return item;
}

std::string FlagItems(const std::vector<const FlagSpec*>& flags) {
    std::string text;
    for (const FlagSpec* flag : VisibleFlags(flags)) text += FlagItem(*flag);
    return text;
}

// Which part of kel a command belongs to: its files and failures differ.
enum class Family { All, Runner, Agent, Platform, Other };

Family FamilyOf(const Command& command) {
    // The first space separates the root name from the first sub-command word. The root has no
    // space and so stands for every family.
    const auto words = command.path.find(' ');
    if (words == std::string::npos) return Family::All;
    // For "kel platform config set", words is 3 and the next space is at 12, so the substring
    // starts at 4 with length 8 and gives "platform". For "kel status" the second find returns
    // npos, and the oversized length makes substr run to the end.
    const std::string first = command.path.substr(words + 1, command.path.find(' ', words + 1) - words - 1);
    if (first == "platform") return Family::Platform;
    if (first == "connect" || first == "connects") return Family::Agent;
    if (first == "help" || first == "completion") return Family::Other;
    // Any other first word, such as install, start, logs or config, counts as a runner command.
    return Family::Runner;
}

std::string ExitStatusSection(Family family) {
    std::string text = ".SH EXIT STATUS\n.TP\n0\nSuccess.\n.TP\n1\nFailure; the reason is printed after \"Error: \".\n";
    // Status 2 is documented only on runner pages and the root's page.
    if (family == Family::Runner || family == Family::All) {
        text +=
            ".TP\n2\nA runner command could not read or write under \\fI~/.kel\\fR for lack of permission or "
            "space.\n";
    }
    return text;
}

std::string EnvironmentSection(Family family) {
    std::string text =
        ".SH ENVIRONMENT\n.TP\n.B HOME\nThe base directory is \\fI$HOME/.kel\\fR (the working directory without "
        "\\fBHOME\\fR).\n";
    if (family == Family::Runner || family == Family::Platform || family == Family::All) {
        text +=
            ".TP\n.B KEL_FILE_SERVER_URL\nThe file server runners, stack files and dependency archives are "
            "downloaded from, instead of the built-in one.\n";
    }
    if (family != Family::Other) {
        text +=
            ".TP\n.BR HTTP_PROXY \", \" HTTPS_PROXY \", \" NO_PROXY\nProxies for downloads and for the agent's "
            "connection (lower-case names too).\n.TP\n.BR SSL_CERT_FILE \", \" SSL_CERT_DIR\nTrusted certificate "
            "authorities instead of the system's.\n";
    }
    if (family == Family::Agent || family == Family::All) {
        text +=
            ".TP\n.B KEL_CONNECT_TOKEN\nThe agent's token when \\fB\\-\\-token\\fR is not given; it is removed "
            "from the environment before any shell starts.\n";
    }
    return text + "Flags that a variable stands in for name it under OPTIONS.\n";
}

std::string FilesSection(Family family) {
    std::string text = ".SH FILES\n";
    if (family == Family::Runner || family == Family::All) {
        text +=
            ".TP\n.I ~/.kel/registry.json\nThe runner instances, guarded by \\fI~/.kel/registry.lock\\fR.\n"
            ".TP\n.I ~/.kel/plugins/<plugin>/binary\nDownloaded runner executables.\n"
            ".TP\n.I ~/.kel/runners/<plugin>/<id>/\nAn instance: its executable, \\fIconfig.json\\fR and "
            "\\fIlogs/runner.log\\fR.\n";
    }
    if (family == Family::Agent || family == Family::All) {
        text +=
            ".TP\n.I ~/.kel/connections.json\nSaved applications and their tokens (mode 0600).\n"
            ".TP\n.I ~/.kel/agent_id\nThe agent's identity.\n.TP\n.I ~/.kel/agent.log\nThe background agent's "
            "log.\n";
    }
    if (family == Family::Platform || family == Family::All) {
        text +=
            ".TP\n.I <dir>/.env\nThe stack's settings and generated secrets (\\fI.env.bak\\fR before each "
            "change).\n.TP\n.I <dir>/.kel\\-state.json\nInstalled services, tag and profiles.\n"
            ".TP\n.IR <dir>/docker\\-compose.yaml \", \" <dir>/services.yaml\nThe stack files.\n";
    }
    // Help and completion pages get no FILES section at all, not even its heading.
    return family == Family::Other ? "" : text;
}

std::string Page(const Command& command, std::string_view version, std::string_view date) {
    std::string upper = PageName(command);
    // Only ASCII lowercase letters are changed, by subtracting 32; hyphens and other bytes stay as
    // they are.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    // The .TH fields are title, section 1, date, source and manual name; the date and version are
    // inserted without escaping.
    std::string text = fmt::format(".TH {} 1 \"{}\" \"kel {}\" \"kel Manual\"\n", Roff(upper), date, version);
    text += ".SH NAME\n" + Roff(PageName(command)) + " \\- " + Roff(command.shortHelp) + "\n";

    text += ".SH SYNOPSIS\n";
    if (!command.IsGroup())
        text += ".nf\n\\fB" + Roff(ParentPath(command) + std::string(command.usage)) + "\\fR [\\fIflags\\fR]\n.fi\n";
    if (!command.children.empty()) text += ".nf\n\\fB" + Roff(command.path) + "\\fR \\fIcommand\\fR\n.fi\n";

    // The description keeps the help's layout: its examples are indented command lines.
    text +=
        ".SH DESCRIPTION\n.nf\n" + Roff(command.longHelp.empty() ? command.shortHelp : command.longHelp) + "\n.fi\n";

    if (!command.children.empty()) {
        text += ".SH COMMANDS\n";
        for (const Command* child : SortedChildren(command)) {
            text += ".TP\n.BR " + Roff(PageName(*child)) + " (1)\n" + Roff(child->shortHelp) + "\n";
        }
    }

    // -h is listed first, as in the plain help, ahead of the command's own sorted flags.
    text += ".SH OPTIONS\n.TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nhelp for " + Roff(command.name) + "\n" +
            FlagItems(OwnFlags(command));
    // The GLOBAL OPTIONS heading is written only when at least one inherited flag is visible.
    if (const std::string inherited = FlagItems(command.inheritedFlags); !inherited.empty()) {
        text += ".SH GLOBAL OPTIONS\n" + inherited;
    }

    const Family family = FamilyOf(command);
    text += ExitStatusSection(family) + EnvironmentSection(family) + FilesSection(family);

    text += ".SH SEE ALSO\n";
    const std::string parent = ParentPath(command);  // with its trailing space
    // The parent's page name is the parent path without its trailing space; the root has no
    // parent, so its page points at kel-help instead.
    text += ".BR " + (parent.empty() ? "kel\\-help" : Roff(PageName(parent.substr(0, parent.size() - 1)))) + " (1)\n";
    return text;
}

void Collect(const Command& command, std::string_view version, std::string_view date, std::vector<ManPage>& pages) {
    // Pages come out in pre-order, each parent before its children, with children in the tree's
    // order rather than sorted.
    pages.push_back({PageName(command) + ".1", Page(command, version, date)});
    for (const Command& child : command.children) Collect(child, version, date, pages);
}

}  // namespace

std::vector<ManPage> ManPages(const Command& root, std::string_view version, std::string_view date) {
    std::vector<ManPage> pages;
    Collect(root, version, date, pages);
    return pages;
}

}  // namespace kel::cli
