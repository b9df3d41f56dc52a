/*
 * Tests RegistryText, which holds the registry file's text and, when that text is in exactly
 * EncodeRegistry's layout, knows where each entry sits. That lets Replace, Append and Erase write
 * the new file as pieces without re-encoding the rest. Each edit hands its pieces to a WritePieces
 * callback, and the held text and entry places change only if that callback succeeds. Every test
 * checks an edit against EncodeRegistry of the same change made to a decoded Registry.
 */
#include "runner/registry_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sample_entry.hpp"

namespace kel::runner {
namespace {

// The state follows the pid: running when it is positive, stopped otherwise.
RegistryEntry EntryWithPid(const std::string& id, std::int64_t pid = 0) {
    RegistryEntry e = test::SampleEntry(id);
    e.state = pid > 0 ? kStateRunning : kStateStopped;
    e.pid = pid;
    return e;
}

// The three entries differ in length and config: one needs escaping, one has an empty but present
// config, and one is left as SampleEntry makes it.
Registry ThreeEntries() {
    Registry registry;
    RegistryEntry configured = EntryWithPid("shell-a", 41);
    configured.config = Settings{{"url", "https://a.example/?x=1&y=<2>"}, {"note", "a\"b\\c\n"}};
    RegistryEntry empty = EntryWithPid("shell-b");
    empty.config = Settings{};
    registry.instances = {configured, empty, EntryWithPid("shell-c")};
    return registry;
}

// Wraps the text in a LargeText backed by LargePages, as the registry file is held.
RegistryText TextOf(std::string_view text) { return RegistryText(LargeText(text, LargePages())); }

// Collects what an edit writes.
struct Written {
    // The concatenation of the pieces from the last write.
    std::string text;
    // Counts calls, so a test can assert that nothing was written.
    int writes = 0;
    // Each call replaces `text` with all pieces joined, as a whole-file write would.
    WritePieces Writer() {
        return [this](std::span<const std::string_view> pieces) -> Status {
            text.clear();
            for (std::string_view piece : pieces) text += piece;
            ++writes;
            return {};
        };
    }
};

struct Edit {
    // Kind of edit; Append ignores `position`.
    enum Kind { Replace, Append, Erase } kind;
    std::size_t position = 0;
};

// The edit on the text, `entry` being the new one where it takes one.
Status EditText(const Edit& edit, const RegistryEntry& entry, RegistryText& text, const WritePieces& write) {
    switch (edit.kind) {
        case Edit::Replace: return text.Replace(edit.position, entry, write);
        case Edit::Append: return text.Append(entry, write);
        case Edit::Erase: return text.Erase(edit.position, write);
    }
    // Every kind returns inside the switch; this return only closes the function.
    return {};
}

// The same edit on the decoded registry and on the text.
Status Apply(const Edit& edit, Registry& registry, RegistryText& text, const WritePieces& write) {
    switch (edit.kind) {
        case Edit::Replace: {
            RegistryEntry& entry = registry.instances.at(edit.position);
            // The pid and a token holding <, & > and the position make every Replace change the
            // entry's length and need escapes, so later entries move.
            entry.pid += 1000;
            entry.state = kStateRunning;
            entry.config = Settings{{"token", "t<&>" + std::to_string(edit.position)}};
            return EditText(edit, entry, text, write);
        }
        case Edit::Append: {
            // Named after the last one, so no two share an ID.
            registry.instances.push_back(EntryWithPid(registry.instances.back().instanceId + "-next"));
            return EditText(edit, registry.instances.back(), text, write);
        }
        case Edit::Erase:
            // The position is the index of the entry removed, matching what Erase is given.
            registry.instances.erase(registry.instances.begin() + static_cast<std::ptrdiff_t>(edit.position));
            // Erase takes no entry, so a default one is passed.
            return EditText(edit, {}, text, write);
    }
    return {};
}

// Each edit writes exactly the text a rewrite of the whole registry gives, and later edits
// find the entries where the earlier ones moved them.
TEST(RegistryText, EditsWriteWhatAWholeRewriteWould) {
    const struct {
        const char* name;
        std::vector<Edit> edits;
    } cases[] = {
        {"replace first", {{Edit::Replace, 0}}},
        {"replace middle", {{Edit::Replace, 1}}},
        {"replace last", {{Edit::Replace, 2}}},
        {"append", {{Edit::Append}}},
        {"erase first", {{Edit::Erase, 0}}},
        {"erase middle", {{Edit::Erase, 1}}},
        {"erase last", {{Edit::Erase, 2}}},
        {"replace twice", {{Edit::Replace, 0}, {Edit::Replace, 0}}},
        {"grow first, then the ones after", {{Edit::Replace, 0}, {Edit::Replace, 2}, {Edit::Replace, 1}}},
        {"erase first, then replace the new first and last",
         {{Edit::Erase, 0}, {Edit::Replace, 0}, {Edit::Replace, 1}}},
        {"append, erase, append, replace the appended",
         {{Edit::Append}, {Edit::Erase, 1}, {Edit::Append}, {Edit::Replace, 3}}},
        {"down to one entry", {{Edit::Erase, 2}, {Edit::Erase, 0}, {Edit::Replace, 0}, {Edit::Append}}},
    };
    // Each case starts from a fresh encoding of the three entries. After every edit, both the
    // written text and the held text must equal a whole rewrite. At the end, Find and EntryAt must
    // agree with the decoded registry's order.
    for (const auto& c : cases) {
        Registry registry = ThreeEntries();
        RegistryText text = TextOf(EncodeRegistry(registry));
        ASSERT_TRUE(text.Editable()) << c.name;
        for (const Edit& edit : c.edits) {
            Written written;
            ASSERT_TRUE(Apply(edit, registry, text, written.Writer())) << c.name;
            const std::string whole = EncodeRegistry(registry);
            EXPECT_EQ(written.text, whole) << c.name;
            EXPECT_EQ(std::string_view(text.Text()), whole) << c.name;
        }
        ASSERT_EQ(text.EntryCount(), registry.instances.size()) << c.name;
        for (std::size_t i = 0; i < registry.instances.size(); ++i) {
            EXPECT_EQ(text.Find(registry.instances[i].instanceId), i) << c.name;
            EXPECT_EQ(text.EntryAt(i), registry.instances[i]) << c.name;
        }
    }
}

// Entries are located in any text of kel's shape; they are edited in place only where every
// space is the one kel writes, so that an entry written anew fits in.
TEST(RegistryText, OnlyKelsOwnLayoutIsEditedInPlace) {
    const std::string written = EncodeRegistry(ThreeEntries());
    std::string tabs = written;
    // Each entry's opening line loses its newline and four spaces for a newline and a tab. The
    // search resumes at the replaced spot, which no longer matches.
    for (std::size_t at = tabs.find("\n    {"); at != std::string::npos; at = tabs.find("\n    {", at)) {
        tabs.replace(at, 5, "\n\t");
    }
    const struct {
        const char* name;
        std::string text;
        bool located, editable;
    } cases[] = {
        {"as kel writes it", written, true, true},
        {"an empty registry", EncodeRegistry(Registry{}), true, true},
        {"compact",
         R"({"version":1,"instances":[{"instance_id":"a","plugin":"p","os":"","version":"",)"
         R"("binary_path":"","config":null,"state":"","pid":0,"installed_at":"2024-01-02T03:04:05Z",)"
         R"("updated_at":"2024-01-02T03:04:05Z"}]})",
         true, false},
        {"tabs", tabs, true, false},
        {"a line feed at the end", written + "\n", true, false},
        {"CR LF",
         [&] {
             std::string crlf;
             for (char c : written) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }(),
         true, false},
        {"another shape", R"({"instances": [], "version": 1})", false, false},
        {"not JSON", "{", false, false},
    };
    // Located means the entries were found. Editable additionally requires kel's exact spacing, so
    // the compact, tab, trailing line-feed and CR LF texts are only located. A different key order
    // or broken JSON is neither.
    for (const auto& c : cases) {
        RegistryText text = TextOf(c.text);
        EXPECT_EQ(text.Located(), c.located) << c.name;
        EXPECT_EQ(text.Editable(), c.editable) << c.name;
    }
}

// The text and the places change only once the new text is written.
TEST(RegistryText, AFailedWriteChangesNothing) {
    Registry registry = ThreeEntries();
    const std::string before = EncodeRegistry(registry);
    RegistryText text = TextOf(before);
    ASSERT_TRUE(text.Editable());
    const WritePieces failing = [](std::span<const std::string_view>) -> Status { return Fail("disk full"); };
    for (const Edit& edit : {Edit{Edit::Replace, 0}, Edit{Edit::Append}, Edit{Edit::Erase, 1}}) {
        // A copy, so the decoded change of a failed edit is thrown away.
        Registry ignored = registry;
        const auto applied = Apply(edit, ignored, text, failing);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message(), "disk full");
        EXPECT_EQ(std::string_view(text.Text()), before);
    }
    Written written;
    // After three failed edits, a real one still writes a whole rewrite, so the entry places were
    // left intact.
    ASSERT_TRUE(Apply(Edit{Edit::Replace, 2}, registry, text, written.Writer()));
    EXPECT_EQ(written.text, EncodeRegistry(registry));
}

// What cannot be done in place fails before anything is written.
TEST(RegistryText, EditsThatCannotBeMadeInPlaceWriteNothing) {
    // A registry of a single entry, for erasing its only entry and for replacing past its end.
    const std::string one = [] {
        Registry registry;
        registry.instances = {EntryWithPid("shell-a")};
        return EncodeRegistry(registry);
    }();
    const std::string compact = R"({"version":1,"instances":[]})";
    const RegistryEntry entry = EntryWithPid("shell-z");
    const struct {
        const char* name;
        std::string text;
        Edit edit;
    } cases[] = {
        {"append to an empty list", EncodeRegistry(Registry{}), {Edit::Append}},
        {"erase the only entry", one, {Edit::Erase, 0}},
        {"replace past the end", one, {Edit::Replace, 1}},
        {"erase past the end", EncodeRegistry(ThreeEntries()), {Edit::Erase, 3}},
        {"a text spaced otherwise", compact, {Edit::Append}},
        {"not a registry", "{", {Edit::Replace, 0}},
    };
    // Going to or from an empty list, which EncodeRegistry writes as `[]` on one line, indexes
    // past the end, a text not in kel's spacing and text that is not a registry must all fail.
    // There must be no write call, and the held text must be unchanged.
    for (const auto& c : cases) {
        RegistryText text = TextOf(c.text);
        Written written;
        EXPECT_FALSE(EditText(c.edit, entry, text, written.Writer())) << c.name;
        EXPECT_EQ(written.writes, 0) << c.name;
        EXPECT_EQ(std::string_view(text.Text()), c.text) << c.name;
    }
}

}  // namespace
}  // namespace kel::runner
