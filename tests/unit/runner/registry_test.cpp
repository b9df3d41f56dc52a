/*
 * Tests registry storage. EncodeRegistry writes one fixed JSON layout; DecodeRegistry reads it
 * through a fast path for that layout and falls back to general JSON rules for any other text.
 * RegistryManager keeps the file on disk, with a lock file beside it for Add, Update, Modify and
 * Remove. Each change rereads the file, keeps edits made by others, writes only when it succeeds,
 * and leaves the text a full rewrite would give. The layout helpers for paths, the directory tree
 * and instance IDs are tested at the end.
 */
#include "runner/registry.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <thread>

#include <regex>

#include "base/files.hpp"
#include "runner/layout.hpp"
#include "runner/registry_scanner.hpp"
#include "support/sample_entry.hpp"
#include "support/temp_dir.hpp"

namespace kel::runner {
namespace {

using test::ReadTextFile;
using test::TempDir;
using test::WriteTextFile;

// Two calls with the same id must compare equal, which the Get and Update checks rely on.
RegistryEntry Entry(const std::string& id) { return test::SampleEntry(id); }

TEST(RegistryFile, ExactText) {
    Registry registry;
    RegistryEntry first = Entry("shell-0a1b2c3d");
    first.config = Settings{{"url", "https://a.example/?x=1&y=<2>"}, {"concurrency", "2"}};
    first.state = kStateRunning;
    first.pid = 4242;
    registry.instances = {first, Entry("shell-eedb1b0f")};
    EXPECT_EQ(EncodeRegistry(registry),
              "{\n"
              "  \"version\": 1,\n"
              "  \"instances\": [\n"
              "    {\n"
              "      \"instance_id\": \"shell-0a1b2c3d\",\n"
              "      \"plugin\": \"shell\",\n"
              "      \"os\": \"linux\",\n"
              "      \"version\": \"1.2.0\",\n"
              "      \"binary_path\": \"/home/u/.kel/runners/shell/shell-0a1b2c3d/binary\",\n"
              "      \"config\": {\n"
              "        \"concurrency\": \"2\",\n"
              "        \"url\": \"https://a.example/?x=1\\u0026y=\\u003c2\\u003e\"\n"
              "      },\n"
              "      \"state\": \"running\",\n"
              "      \"pid\": 4242,\n"
              "      \"installed_at\": \"2023-11-15T01:13:20.12+03:00\",\n"
              "      \"updated_at\": \"2023-11-15T01:15:00+03:00\"\n"
              "    },\n"
              "    {\n"
              "      \"instance_id\": \"shell-eedb1b0f\",\n"
              "      \"plugin\": \"shell\",\n"
              "      \"os\": \"linux\",\n"
              "      \"version\": \"1.2.0\",\n"
              "      \"binary_path\": \"/home/u/.kel/runners/shell/shell-eedb1b0f/binary\",\n"
              "      \"config\": null,\n"
              "      \"state\": \"stopped\",\n"
              "      \"pid\": 0,\n"
              "      \"installed_at\": \"2023-11-15T01:13:20.12+03:00\",\n"
              "      \"updated_at\": \"2023-11-15T01:15:00+03:00\"\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(EncodeRegistry(Registry{}), "{\n  \"version\": 1,\n  \"instances\": []\n}");
}

// Decoding accepts null instances, unknown keys, any version number and missing fields, which are
// left empty or zero. It fails on broken JSON, a non-object top level, fields of the wrong kind
// and times that do not parse.
TEST(RegistryFile, DecodesForgivingly) {
    auto nullInstances = DecodeRegistry(R"({"version": 1, "instances": null})");
    ASSERT_TRUE(nullInstances);
    EXPECT_TRUE(nullInstances->instances.empty());

    auto decoded = DecodeRegistry(R"({"version": 7, "extra": true, "instances": [
        {"instance_id": "sql-1", "plugin": "sql", "config": {"dsn": "a\u0026b"}, "unknown": [1],
         "pid": 12, "installed_at": "2024-01-02T03:04:05.5Z"}]})");
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->version, 7);
    ASSERT_EQ(decoded->instances.size(), 1u);
    const RegistryEntry& e = decoded->instances[0];
    EXPECT_EQ(e.instanceId, "sql-1");
    EXPECT_EQ(e.os, "");
    EXPECT_EQ(e.pid, 12);
    ASSERT_TRUE(e.config.has_value());
    EXPECT_EQ(e.config->at("dsn"), "a&b");
    EXPECT_EQ(FormatRFC3339Nano(e.installedAt), "2024-01-02T03:04:05.5Z");
    EXPECT_EQ(FormatRFC3339Nano(e.updatedAt), "0001-01-01T00:00:00Z");  // missing: zero time

    for (const char* bad : {"{", "[]", R"({"instances": {}})", R"({"instances": [{"pid": "x"}]})",
                            R"({"instances": [{"installed_at": "yesterday"}]})"}) {
        EXPECT_FALSE(DecodeRegistry(bad)) << bad;
    }
}

// The fast path takes what kel writes, whatever the spacing, and gives what the general
// rules give; any other shape it leaves to them, and DecodeRegistry still reads it.
TEST(RegistryFile, FastPathAgreesWithTheGeneralRules) {
    Registry written;
    RegistryEntry configured = Entry("shell-0a1b2c3d");
    configured.config = Settings{{"url", "https://a.example/?x=1&y=<2>"}, {"empty", ""}, {"note", "a\"b\\c\n\t"}};
    written.instances = {configured, Entry("shell-eedb1b0f")};
    RegistryEntry unconfigured = Entry("shell-00000001");
    unconfigured.config.reset();
    Registry withNull;
    withNull.instances = {unconfigured};
    const std::string taken[] = {
        EncodeRegistry(written),
        EncodeRegistry(Registry{}),
        EncodeRegistry(withNull),
        R"({"version":1,"instances":null})",
        R"( { "version" : 7 , "instances" : [ ] } )",
        R"({"version": 1, "instances": [{"instance_id": "a\/b\u0041\t", "plugin": "p", "os": "linux",
            "version": "", "binary_path": "", "config": {}, "state": "running", "pid": 42,
            "installed_at": "2024-01-02T03:04:05Z", "updated_at": "2024-01-02T03:04:05.5+02:00"}]})",
    };
    for (const std::string& text : taken) {
        const auto fast = DecodeRegistryFastPath(text);
        ASSERT_TRUE(fast) << text;
        const auto general = DecodeRegistryGeneral(text);
        ASSERT_TRUE(general) << text;
        EXPECT_EQ(fast->version, general->version) << text;
        EXPECT_EQ(fast->instances, general->instances) << text;
    }
    // Left to the general rules, which accept some and explain the others.
    for (const char* other : {
             "null",
             "[]",
             "{",
             R"({})",
             R"({"version": null, "instances": null})",
             R"({"instances": [], "version": 1})",
             R"({"version": 1.0, "instances": []})",
             R"({"version": 1, "instances": [], "extra": 1})",
             R"({"version": 01, "instances": []})",
             R"({"version": -1, "instances": []})",
             R"({"version": 1, "instances": [null]})",
             R"({"version": 1, "instances": [{"pid": 3}]})",
             R"({"version": 1, "instances": []} x)",
             R"({"version": 1, "instances": [{"instance_id": "\ud83d\ude00"}]})",
             "{\"version\": 1, \"instances\": [{\"instance_id\": \"\xc3\xa9\"}]}",
         }) {
        EXPECT_FALSE(DecodeRegistryFastPath(other)) << other;
        const auto decoded = DecodeRegistry(other);
        const auto general = DecodeRegistryGeneral(other);
        // DecodeRegistry must succeed or fail exactly as the general rules do, so declining these
        // costs nothing but speed.
        ASSERT_EQ(decoded.has_value(), general.has_value()) << other;
        if (decoded) {
            EXPECT_EQ(decoded->instances, general->instances) << other;
        }
    }
    // Duplicate keys, nulls that reset a field and values of unknown kinds, as the general
    // rules read them.
    const auto lenient = DecodeRegistry(
        R"({"instances": [{"state": "running", "state": null, "pid": 9, "config": {"a": "1"}, "extra": [1]}]})");
    ASSERT_TRUE(lenient);
    ASSERT_EQ(lenient->instances.size(), 1u);
    EXPECT_EQ(lenient->instances[0].state, "");
    EXPECT_EQ(lenient->instances[0].pid, 9);
}

// Storage is reserved for the entries there are, not for every brace in the settings: a
// file of one entry holding a template of braces must not ask for memory by the megabyte.
TEST(RegistryFile, ReservesForItsEntriesNotForBracesInSettings) {
    Registry registry;
    RegistryEntry braces = Entry("shell-1");
    braces.config = Settings{{"instance_id", "{ \"instance_id\": 1 }"}, {"template", std::string(100000, '{')}};
    registry.instances = {braces};
    const auto decoded = DecodeRegistryFastPath(EncodeRegistry(registry));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->instances, registry.instances);
    EXPECT_LE(decoded->instances.capacity(), 2u);
}

class RegistryTest : public ::testing::Test {
protected:
    TempDir home;
    // The registry lives in .kel under a fresh temporary home, so each test starts with no file.
    RegistryManager manager = RegistryManager::NewRegistryManager(home / ".kel/registry.json");
};

// Load on a missing file gives version 1 and no entries and creates nothing. The lock file is
// registry.lock in the same directory.
TEST_F(RegistryTest, MissingFileReadsAsEmptyAndIsNotCreated) {
    auto registry = manager.Load();
    ASSERT_TRUE(registry);
    EXPECT_EQ(registry->version, 1);
    EXPECT_TRUE(registry->instances.empty());
    EXPECT_FALSE(PathExists(manager.path()));
    EXPECT_EQ(manager.lockPath(), home / ".kel/registry.lock");
}

// Add rejects an id already present. Get matches ids case-sensitively. Update replaces the whole
// stored entry with that id, and both Update and Get report an unknown id.
TEST_F(RegistryTest, AddGetUpdateRemove) {
    ASSERT_TRUE(manager.Add(Entry("shell-1")));
    ASSERT_TRUE(manager.Add(Entry("shell-2")));

    auto duplicate = manager.Add(Entry("shell-1"));
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message(), "instance \"shell-1\" already exists in registry");

    auto got = manager.Get("shell-2");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Entry("shell-2"));
    auto wrongCase = manager.Get("SHELL-2");
    ASSERT_FALSE(wrongCase);
    EXPECT_EQ(wrongCase.error().message(), "instance \"SHELL-2\" not found");

    RegistryEntry changed = *got;
    changed.state = kStateRunning;
    changed.pid = 99;
    changed.config = Settings{{"token", "a&b"}};
    ASSERT_TRUE(manager.Update(changed));
    EXPECT_EQ(*manager.Get("shell-2"), changed);
    EXPECT_NE(ReadTextFile(manager.path()).find("a\\u0026b"), std::string::npos);
    EXPECT_EQ(manager.Update(Entry("shell-9")).error().message(), "instance \"shell-9\" not found");

    ASSERT_TRUE(manager.Remove("shell-1"));
    auto list = manager.List();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().instanceId, "shell-2");

    // The file is written with mode 0600 and, like EncodeRegistry's output, without a final
    // newline.
    struct stat info {};
    ASSERT_EQ(::stat(manager.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(ReadTextFile(manager.path()).back(), '\n');
}

// Saved with "a" twice, Remove("a") drops both and keeps the order of the rest. Removing an
// unknown id fails and leaves the file's bytes unchanged.
TEST_F(RegistryTest, RemoveDropsEveryEntryWithTheIdAndOnlyWritesOnSuccess) {
    Registry registry;
    registry.instances = {Entry("a"), Entry("b"), Entry("a"), Entry("c")};
    ASSERT_TRUE(manager.Save(registry));
    ASSERT_TRUE(manager.Remove("a"));
    auto list = manager.List();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].instanceId, "b");
    EXPECT_EQ((*list)[1].instanceId, "c");

    const std::string before = ReadTextFile(manager.path());
    EXPECT_EQ(manager.Remove("zzz").error().message(), "instance \"zzz\" not found");
    EXPECT_EQ(ReadTextFile(manager.path()), before);
}

// Null instances read as empty, and the first write replaces them with the `[]` EncodeRegistry
// gives.
TEST_F(RegistryTest, NullInstancesAreWrittenBackAsAnEmptyArray) {
    WriteTextFile(manager.path(), R"({"version": 1, "instances": null})");
    ASSERT_TRUE(manager.Add(Entry("x")));
    ASSERT_TRUE(manager.Remove("x"));
    EXPECT_EQ(ReadTextFile(manager.path()), "{\n  \"version\": 1,\n  \"instances\": []\n}");
}

// A file that does not parse makes Load fail with the parse prefix. Add fails too and leaves the
// text as it was, rather than writing a new registry over it.
TEST_F(RegistryTest, UnparsableFileFailsAndIsLeftAlone) {
    WriteTextFile(manager.path(), "{not json");
    auto loaded = manager.Load();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().message().starts_with("failed to parse registry file: ")) << loaded.error().message();
    EXPECT_FALSE(manager.Add(Entry("x")));
    EXPECT_EQ(ReadTextFile(manager.path()), "{not json");
}

// A handle keeps the last registry it read or wrote; a change made by anyone else, even one
// of the same length written in place, is seen by the next read and kept by the next write.
TEST_F(RegistryTest, ChangesByOthersAreSeenThroughTheParsedCopy) {
    ASSERT_TRUE(manager.Add(Entry("a")));
    ASSERT_TRUE(manager.Add(Entry("b")));
    ASSERT_EQ(manager.Get("a")->state, kStateStopped);
    std::string text = ReadTextFile(manager.path());
    text.replace(text.find("\"stopped\""), 9, "\"running\"");
    // Past the tick of the file clock, which an edit in place of the same length must cross
    // to be told from the file kel wrote.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WriteTextFile(manager.path(), text);
    // The handle's parsed copy must not hide the hand edit, even though the file's length did not
    // change.
    EXPECT_EQ(manager.Get("a")->state, kStateRunning);

    // A second handle on the same path removes "b". manager's Modify must then build on that
    // change and on the hand edit, not on its own cached copy.
    const RegistryManager other = RegistryManager::NewRegistryManager(manager.path());
    ASSERT_TRUE(other.Remove("b"));
    ASSERT_TRUE(manager.Modify("a", [](RegistryEntry& e) -> Status {
        e.pid = 7;
        return {};
    }));
    auto list = other.List();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().state, kStateRunning);
    EXPECT_EQ(list->front().pid, 7);
}

// Whether the file is kel's own (changed in place, entry by entry) or spaced by someone else
// (written anew), every change leaves the text a rewrite of the whole registry gives, and
// the handle reads back what it wrote.
TEST_F(RegistryTest, ChangesLeaveTheTextOfAWholeRewrite) {
    // The same steps run twice: on kel's own layout, edited entry by entry, and on a compact copy,
    // written anew. After each step both must match EncodeRegistry of the expected registry
    // exactly.
    Registry start;
    start.instances = {Entry("shell-1"), Entry("shell-2"), Entry("shell-3")};
    std::string compact = EncodeRegistry(start);
    // Deleting every newline and space gives text the fast layout check rejects.
    std::erase_if(compact, [](char c) { return c == '\n' || c == ' '; });
    for (const std::string& initial : {EncodeRegistry(start), compact}) {
        WriteTextFile(manager.path(), initial);
        Registry expected = start;
        const auto check = [&](const char* step) {
            EXPECT_EQ(ReadTextFile(manager.path()), EncodeRegistry(expected)) << step << " of " << initial;
            auto list = manager.List();
            ASSERT_TRUE(list) << step;
            EXPECT_EQ(*list, expected.instances) << step;
            for (const RegistryEntry& entry : expected.instances) {
                EXPECT_EQ(manager.Get(entry.instanceId), entry) << step;
            }
        };
        ASSERT_TRUE(manager.Modify("shell-2", [](RegistryEntry& e) -> Status {
            e.state = kStateRunning;
            e.pid = 77;
            e.config = Settings{{"token", "<secret&>"}};
            return {};
        }));
        expected.instances[1].state = kStateRunning;
        expected.instances[1].pid = 77;
        expected.instances[1].config = Settings{{"token", "<secret&>"}};
        check("modify");
        ASSERT_TRUE(manager.Add(Entry("shell-4")));
        expected.instances.push_back(Entry("shell-4"));
        check("add");
        ASSERT_TRUE(manager.Remove("shell-1"));
        expected.instances.erase(expected.instances.begin());
        check("remove");
        // A failed change writes nothing.
        const std::string before = ReadTextFile(manager.path());
        // Modify aborts when its callback returns an error, Add when the id exists, and Remove
        // when it does not. None of them writes.
        EXPECT_FALSE(manager.Modify("shell-3", [](RegistryEntry&) -> Status { return Fail("refused"); }));
        EXPECT_FALSE(manager.Add(Entry("shell-3")));
        EXPECT_FALSE(manager.Remove("shell-9"));
        EXPECT_EQ(ReadTextFile(manager.path()), before);
    }
}

// Writers in separate processes are serialised by the lock: none of their entries is lost.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    constexpr int kProcesses = 8;
    constexpr int kEntriesEach = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = true;
            for (int i = 0; i < kEntriesEach; ++i) {
                // Add is called before `&& ok`, so every Add runs even after one has failed.
                ok = manager.Add(Entry("p" + std::to_string(p) + "-" + std::to_string(i))).has_value() && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto list = manager.List();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), static_cast<std::size_t>(kProcesses * kEntriesEach));
}

// Each path joins the base with fixed segments: runners/<plugin>/<instance>, its logs,
// plugins/<plugin>/binary and version, and tmp.
TEST(Layout, PathsUnderTheBase) {
    EXPECT_EQ(GetInstanceDir("/b", "shell", "shell-1"), "/b/runners/shell/shell-1");
    EXPECT_EQ(GetLogDir("/b", "shell", "shell-1"), "/b/runners/shell/shell-1/logs");
    EXPECT_EQ(GetPluginBinaryPath("/b", "sql"), "/b/plugins/sql/binary");
    EXPECT_EQ(GetPluginVersionPath("/b", "sql"), "/b/plugins/sql/version");
    EXPECT_EQ(GetTmpDir("/b"), "/b/tmp");
}

// InitDirectories creates the base and its runners, plugins and tmp directories, parents included.
TEST(Layout, InitDirectoriesCreatesTheTree) {
    TempDir dir;
    ASSERT_TRUE(InitDirectories(dir / "base"));
    for (const char* sub : {"", "/runners", "/plugins", "/tmp"}) {
        struct stat info {};
        ASSERT_EQ(::stat((dir / "base" + sub).c_str(), &info), 0) << sub;
        EXPECT_TRUE(S_ISDIR(info.st_mode));
    }
}

// An ID is the plugin name, a hyphen and eight lowercase hex digits. Two calls in a row must give
// different IDs.
TEST(Layout, InstanceIdsArePluginAndEightHexDigits) {
    auto first = GenerateInstanceID("pdf-generator");
    auto second = GenerateInstanceID("pdf-generator");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::regex_match(*first, std::regex("pdf-generator-[0-9a-f]{8}"))) << *first;
    EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace kel::runner
