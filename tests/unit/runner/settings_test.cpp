/*
 * Tests the runner's plugin settings layer: per-plugin key tables and defaults, prompt labels and
 * order, parsing of --set flags, key validation, turning settings into options, merging instance
 * values over defaults, writing the config file, and the interactive prompt. Each test calls the
 * functions directly with literal inputs and compares against exact strings or maps, so any change
 * to a message, label or order must be mirrored here. The prompt tests feed answers through a pipe
 * and capture all printed text in a memory stream, so both the returned settings and the prompt
 * wording are checked.
 */
#include "runner/settings.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "runner/settings_prompt.hpp"
#include "support/temp_dir.hpp"

namespace kel::runner {
namespace {

// The shell plugin's keys serve as the common set; every listed plugin, an unknown name included,
// must return a sorted superset of it, which is what lets std::includes and std::binary_search
// work on these lists.
TEST(PluginSettings, ValidKeysPerPlugin) {
    const std::vector<std::string> common = GetValidKeys("shell");
    for (const char* plugin : {"docker", "code", "ollama", "sql", "pdf-generator", "foo"}) {
        const std::vector<std::string> keys = GetValidKeys(plugin);
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << plugin;
        EXPECT_TRUE(std::includes(keys.begin(), keys.end(), common.begin(), common.end()))
            << plugin << " lacks a key every plugin has";
    }
    // An unrecognised plugin gets exactly the common keys and nothing more.
    EXPECT_EQ(GetValidKeys("foo"), common) << "an unknown plugin has the keys every plugin has";
    const std::vector<std::string> sql = GetValidKeys("sql");
    // dsn is a key the sql plugin adds and the common set lacks.
    EXPECT_TRUE(std::binary_search(sql.begin(), sql.end(), "dsn"));
    EXPECT_FALSE(std::binary_search(common.begin(), common.end(), "dsn"));
    EXPECT_EQ(GetValidKeys("shell"), (std::vector<std::string>{"artifact-tmp", "concurrency", "description", "insecure",
                                                               "name", "session-timeout", "tags", "task-timeout",
                                                               "temporary", "token", "untagged", "url"}));
    EXPECT_EQ(GetDefaults("ollama").at("ollama-url"), "http://localhost:11434");
    // Defaults differ per plugin: code and docker both define network, with different values.
    EXPECT_EQ(GetDefaults("code").at("network"), "none");
    EXPECT_EQ(GetDefaults("docker").at("network"), "bridge");
}

TEST(PluginSettings, LabelsRequiredKeysAndPromptOrder) {
    // A key with a known label gets a readable wording with its unit; an unknown key falls back to
    // the key itself.
    EXPECT_EQ(PromptLabel("session-timeout"), "Session timeout (ms)");
    EXPECT_EQ(PromptLabel("unknown-key"), "unknown-key");
    EXPECT_TRUE(IsRequiredConfigKey("shell", "url"));
    EXPECT_TRUE(IsRequiredConfigKey("docker", "token"));
    EXPECT_TRUE(IsRequiredConfigKey("sql", "dsn"));
    EXPECT_FALSE(IsRequiredConfigKey("shell", "dsn"));
    // The expected order is fixed: url, token and name first, then the plugin's own dsn, then the
    // rest in this listed order, which is not the sorted order GetValidKeys returns.
    EXPECT_EQ(
        OrderedPromptKeys("sql"),
        (std::vector<std::string>{"url", "token", "name", "dsn", "concurrency", "tags", "description", "artifact-tmp",
                                  "insecure", "session-timeout", "task-timeout", "temporary", "untagged"}));
}

TEST(ParseSetFlags, KeyTrimmedValueKept) {
    // Only the key is trimmed; the value keeps its leading space and everything after the first
    // '=', so " name = a=b" yields name " a=b". The later of two duplicate keys wins (concurrency
    // ends as "2"), and an empty value is allowed.
    auto parsed = ParseSetFlags({"url=", " name = a=b", "concurrency=1", "concurrency=2", "tags=a,b"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (Settings{{"url", ""}, {"name", " a=b"}, {"concurrency", "2"}, {"tags", "a,b"}}));
    // Rejected are an empty key, a key empty after trimming, a flag with no '=' and the empty
    // string; the message quotes the raw flag.
    for (const std::string bad : {"=x", "url", " =x", ""}) {
        auto failed = ParseSetFlags({bad});
        ASSERT_FALSE(failed) << bad;
        EXPECT_EQ(failed.error().message(), "invalid --set \"" + bad + "\" (expected key=value)");
    }
}

TEST(ValidateConfigKeys, NamesInvalidKeysOnTwoLines) {
    // An empty map passes, and so does a key valid only for its own plugin.
    EXPECT_TRUE(ValidateConfigKeys("shell", {}));
    EXPECT_TRUE(ValidateConfigKeys("sql", {{"dsn", "x"}}));
    // The invalid keys are named sorted (foo before zeta) whatever the input order, the valid url
    // is not named, and a second line lists every valid key for the plugin.
    auto failed = ValidateConfigKeys("shell", {{"zeta", "1"}, {"foo", "1"}, {"url", "x"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "invalid setting(s) for plugin \"shell\": foo, zeta\n"
              "Valid keys: artifact-tmp, concurrency, description, insecure, name, session-timeout, tags, "
              "task-timeout, temporary, token, untagged, url");
}

TEST(BuildArgs, OneOptionPerKeyInOrder) {
    EXPECT_TRUE(BuildArgsFromConfig({}).empty());
    // One --key=value option per key, sorted by key rather than by input order; an empty value
    // still yields "--tags=".
    EXPECT_EQ(BuildArgsFromConfig({{"url", "a"}, {"concurrency", "2"}, {"tags", ""}}),
              (std::vector<std::string>{"--concurrency=2", "--tags=", "--url=a"}));
}

TEST(MergedConfig, InstanceValuesOverDefaults) {
    const Settings defaults = GetDefaults("shell");
    ASSERT_TRUE(defaults.contains("url") && !defaults.contains("custom"));
    // The instance has an empty url, which overlaps a default, and a custom key the defaults lack.
    const auto rows = GetMergedConfig({{"url", ""}, {"custom", "x"}}, "shell");
    std::vector<std::string> keys;
    for (const MergedConfig& row : rows) {
        keys.push_back(row.key);
        // Keys the instance sets are marked non-default; every other row carries the default's own
        // value.
        if (row.key == "url" || row.key == "custom") {
            EXPECT_FALSE(row.isDefault) << row.key;
        } else {
            EXPECT_TRUE(row.isDefault) << row.key;
            EXPECT_EQ(row.value, defaults.at(row.key)) << row.key;
        }
    }
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "each key once";
    // One row per default plus one for custom; url overlaps a default and so adds no row.
    EXPECT_EQ(keys.size(), defaults.size() + 1) << "every default and the instance's own key";
    const auto url = std::find_if(rows.begin(), rows.end(), [](const MergedConfig& row) { return row.key == "url"; });
    ASSERT_NE(url, rows.end());
    EXPECT_EQ(url->value, "") << "an empty instance value still wins over the default";
}

TEST(WriteConfigFile, IndentedObjectWithMode0600) {
    test::TempDir dir;
    const std::string path = dir / "config.json";
    // The file already exists with mode 0644, to show that writing replaces its contents and
    // tightens its mode.
    test::WriteTextFile(path, "old");
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(WriteConfigFile(path, {{"url", "https://a/?x=1&y=2"}, {"concurrency", "2"}}));
    EXPECT_EQ(test::ReadTextFile(path), "{\n  \"concurrency\": \"2\",\n  \"url\": \"https://a/?x=1\\u0026y=2\"\n}");
    struct stat info {};
    ::stat(path.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(WriteConfigFile(path, {}));
    // An empty map writes "{}" with no line break.
    EXPECT_EQ(test::ReadTextFile(path), "{}");
}

// The prompt, driven through a pipe; the output is captured in memory.
class PromptTest : public ::testing::Test {
protected:
    // Writes all answers into the pipe and closes its write end before prompting, so the reader
    // sees EOF after the last answer instead of blocking; open_memstream only updates buffer and
    // size at fclose, so the output is copied after fclose and the buffer then freed.
    Result<Settings> Prompt(const std::string& plugin, const Settings& current, const std::string& answers) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        EXPECT_EQ(::write(fds[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
        ::close(fds[1]);
        LineReader input(fds[0]);
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* out = ::open_memstream(&buffer, &size);
        auto result = PromptConfigInteractively(plugin, current, input, out);
        std::fclose(out);
        output.assign(buffer, size);
        std::free(buffer);
        ::close(fds[0]);
        return result;
    }

    // Everything printed by the most recent Prompt call.
    std::string output;
};

TEST_F(PromptTest, EnterEverywhereRepeatsRequiredKeysAndKeepsDefaults) {
    // url: two empty answers, then a value; token: one empty, then a value; then Enter for the rest.
    auto result = Prompt("shell", {}, "\n\nhttps://app/\n\nsecret\n\n\n\n\n\n\n\n\n\n\n");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, (Settings{{"url", "https://app/"},
                                 {"token", "secret"},
                                 {"concurrency", "1"},
                                 {"insecure", "false"},
                                 {"session-timeout", "10000"},
                                 {"task-timeout", "300000"},
                                 {"temporary", "false"},
                                 {"untagged", "true"}}));
    // Prompts end without a line break and piped answers are not echoed, so successive labels run
    // together on one line.
    EXPECT_EQ(output,
              "Configure plugin \"shell\" — Enter keeps the value in [brackets].\n"
              "  Service URL:     (required)\n"
              "  Service URL:     (required)\n"
              "  Service URL:   Access token:     (required)\n"
              "  Access token:   Runner name:   Concurrency [1]:   Tags (comma-separated):   Description: "
              "  Artifact temp directory:   Insecure gRPC (true/false) [false]:   Session timeout (ms) [10000]: "
              "  Task timeout (ms) [300000]:   Temporary runner (true/false) [false]:   Allow untagged tasks "
              "(true/false) [true]: ");
}

TEST_F(PromptTest, StoredValuesArePrefilledAndTheTokenIsMasked) {
    // foreign is not a shell key, yet it is carried through untouched.
    auto result =
        Prompt("shell", {{"url", "https://old/"}, {"token", "s3cret"}, {"foreign", "kept"}}, "\n\nrunner-1\n");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->at("url"), "https://old/");
    EXPECT_EQ(result->at("token"), "s3cret");
    EXPECT_EQ(result->at("name"), "runner-1");
    EXPECT_EQ(result->at("foreign"), "kept");
    // The stored token is shown only as [****]; its value never appears in the output.
    EXPECT_NE(output.find("  Access token [****]: "), std::string::npos);
    EXPECT_EQ(output.find("s3cret"), std::string::npos);
    EXPECT_NE(output.find("  Service URL [https://old/]: "), std::string::npos);
}

TEST_F(PromptTest, EndOfInputNeverLoopsOnARequiredKey) {
    // url and token are stored, so the two Enters keep them and name is answered; input then ends
    // at dsn, a required key with no value, and the prompt fails instead of asking again, printing
    // no "(required)" retry.
    auto result = Prompt("sql", {{"url", "u"}, {"token", "t"}}, "\n\nname\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "failed to read dsn: EOF");
    EXPECT_EQ(output.find("(required)"), std::string::npos);

    // An unterminated last line still answers url; the next required key, token, then reaches EOF.
    auto partialLine = Prompt("shell", {}, "https://last-line-without-newline");
    ASSERT_FALSE(partialLine);
    EXPECT_EQ(partialLine.error().message(), "failed to read token: EOF");
}

TEST_F(PromptTest, EndOfInputKeepsShownValues) {
    // With required keys already stored, EOF on the optional keys keeps their shown defaults and
    // adds nothing for keys with no value to show.
    auto result = Prompt("shell", {{"url", "u"}, {"token", "t"}}, "");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->at("concurrency"), "1");
    EXPECT_FALSE(result->contains("name"));
}

}  // namespace
}  // namespace kel::runner
