// `kel status` against real registries in a temporary home.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "runner/registry.hpp"
#include "support/run_kel.hpp"
#include "support/temp_dir.hpp"

namespace kel::runner {
namespace {

using test::KelOptions;
using test::KelRun;
using test::ReadTextFile;
using test::RunKel;
using test::TempDir;

// Each test gets its own TempDir as HOME, so registries written by one test are never seen by
// another, and the directory goes away with the fixture.
class StatusTest : public ::testing::Test {
protected:
    // Only HOME is set in the environment here; tests that need other settings, such as a working
    // directory, build their own KelOptions and call RunKel directly.
    KelRun StatusOf(std::vector<std::string> args = {"status"}) {
        KelOptions options;
        options.env["HOME"] = home.path();
        return RunKel(args, options);
    }

    // Saving through RegistryManager writes the file in the same format kel reads. An ASSERT_TRUE
    // failure inside this void helper returns only from the helper, and the test goes on to run
    // kel.
    void WriteRegistry(const std::vector<RegistryEntry>& entries) {
        Registry registry;
        registry.instances = entries;
        ASSERT_TRUE(RegistryManager::NewRegistryManager(RegistryPath()).Save(registry));
    }

    std::string RegistryPath() const { return home / ".kel/registry.json"; }

    // The plugin is the ID cut at its last '-': "docx-generator-0000000b" gives "docx-generator".
    // An ID with no '-' gives rfind npos, and substr(0, npos) keeps the whole ID.
    static RegistryEntry Instance(const std::string& id, const std::string& state, std::int64_t pid) {
        RegistryEntry e;
        e.instanceId = id;
        e.plugin = id.substr(0, id.rfind('-'));
        e.os = "linux";
        e.state = state;
        e.pid = pid;
        return e;
    }

    // The child exits at once and is reaped by waitpid, so the returned ID names no existing
    // process unless the system hands it out again.
    static pid_t VanishedPid() {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        ::waitpid(pid, nullptr, 0);
        return pid;
    }

    TempDir home;
};

// Both argument orders are checked, so --json is accepted before or after the subcommand.
TEST_F(StatusTest, FreshHomePrintsHeaderOrEmptyArrayAndCreatesNothing) {
    const KelRun table = StatusOf();
    EXPECT_EQ(table.status, 0);
    // With no rows, each column is its header plus two spaces of gap.
    EXPECT_EQ(table.out, "INSTANCE_ID  PLUGIN  STATE  CPU%  MEMORY(MB)\n");
    EXPECT_EQ(table.err, "");
    for (const auto& args :
         {std::vector<std::string>{"status", "--json"}, std::vector<std::string>{"--json", "status"}}) {
        const KelRun json = StatusOf(args);
        EXPECT_EQ(json.status, 0);
        EXPECT_EQ(json.out, "[]\n");
    }
    // Reading an absent registry must not create one.
    EXPECT_FALSE(std::filesystem::exists(RegistryPath()));
}

// The entries cover a reaped PID, PID 0 and a stopped entry, and none of them can be measured.
TEST_F(StatusTest, EntriesThatCannotBeMeasuredShowZero) {
    WriteRegistry({Instance("shell-0000000a", "running", VanishedPid()),
                   Instance("docx-generator-0000000b", "running", 0), Instance("sql-0000000c", "stopped", 0)});
    const KelRun table = StatusOf();
    EXPECT_EQ(table.status, 0);
    // Column width is the longest value or header plus two. "docx-generator-0000000b" has 23
    // characters, so INSTANCE_ID is padded to 25; "docx-generator" has 14, so PLUGIN is padded to
    // 16; CPU% is 4, so "0.0" gets three spaces.
    EXPECT_EQ(table.out,
              "INSTANCE_ID              PLUGIN          STATE    CPU%  MEMORY(MB)\n"
              "shell-0000000a           shell           running  0.0   0.0\n"
              "docx-generator-0000000b  docx-generator  running  0.0   0.0\n"
              "sql-0000000c             sql             stopped  0.0   0.0\n");

    const KelRun json = StatusOf({"status", "--json"});
    EXPECT_EQ(json.status, 0);
    // In the JSON, zero figures print as the integer 0 rather than 0.0. Rows keep registry order,
    // with two-space indentation.
    EXPECT_EQ(json.out,
              "[\n"
              "  {\n"
              "    \"instance_id\": \"shell-0000000a\",\n"
              "    \"plugin\": \"shell\",\n"
              "    \"state\": \"running\",\n"
              "    \"cpu_percent\": 0,\n"
              "    \"memory_mb\": 0\n"
              "  },\n"
              "  {\n"
              "    \"instance_id\": \"docx-generator-0000000b\",\n"
              "    \"plugin\": \"docx-generator\",\n"
              "    \"state\": \"running\",\n"
              "    \"cpu_percent\": 0,\n"
              "    \"memory_mb\": 0\n"
              "  },\n"
              "  {\n"
              "    \"instance_id\": \"sql-0000000c\",\n"
              "    \"plugin\": \"sql\",\n"
              "    \"state\": \"stopped\",\n"
              "    \"cpu_percent\": 0,\n"
              "    \"memory_mb\": 0\n"
              "  }\n"
              "]\n");
}

TEST_F(StatusTest, RunningProcessIsMeasured) {
    WriteRegistry({Instance("shell-0000000a", "running", ::getpid())});
    const KelRun json = StatusOf({"status", "--json"});
    EXPECT_EQ(json.status, 0);
    // The registry points at the test process, which is alive while kel runs, so its memory must
    // not print as 0.
    EXPECT_EQ(json.out.find("\"memory_mb\": 0\n"), std::string::npos) << json.out;
}

// Measured together, each entry shows what it would alone: two entries of one process both
// show it, a gone process and one not running show zero, the order is the registry's.
TEST_F(StatusTest, ManyRunningEntriesAreMeasuredTogether) {
    const pid_t self = ::getpid();
    WriteRegistry({Instance("shell-0000000a", "running", self), Instance("sql-0000000b", "running", VanishedPid()),
                   Instance("shell-0000000c", "running", self), Instance("sql-0000000d", "stopped", self),
                   Instance("shell-0000000e", "running", ::getppid())});
    const KelRun json = StatusOf({"status", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto rows = nlohmann::json::parse(json.out);
    ASSERT_EQ(rows.size(), 5u);
    const std::vector<std::string> order = {"shell-0000000a", "sql-0000000b", "shell-0000000c", "sql-0000000d",
                                            "shell-0000000e"};
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(rows[i]["instance_id"], order[i]);
    EXPECT_GT(rows[0]["memory_mb"].get<double>(), 0.0);
    // Rows 0 and 2 name the same process and must report the identical figure.
    EXPECT_EQ(rows[0]["memory_mb"], rows[2]["memory_mb"]);
    EXPECT_EQ(rows[1]["memory_mb"], 0);
    // A stopped entry shows zero even though its PID is this live process, so the state is checked
    // and not only the PID.
    EXPECT_EQ(rows[3]["memory_mb"], 0);
    EXPECT_GT(rows[4]["memory_mb"].get<double>(), 0.0);
}

// A hand-edited ID beyond the platform's range would narrow to this very process's ID.
TEST_F(StatusTest, ProcessIdOutOfRangeIsNotRunning) {
    // If getpid() were 1234, the stored value would be 4294968530, and its low 32 bits would be
    // 1234 again.
    WriteRegistry({Instance("shell-0000000a", "running", (std::int64_t{1} << 32) + ::getpid())});
    const KelRun json = StatusOf({"status", "--json"});
    EXPECT_EQ(json.status, 0);
    // Both zero fields must appear next to each other in the pretty-printed row.
    EXPECT_NE(json.out.find("\"cpu_percent\": 0,\n    \"memory_mb\": 0\n"), std::string::npos) << json.out;
}

// A truncated JSON file must fail with status 2, print nothing on stdout, print no usage text, and
// stay unchanged on disk.
TEST_F(StatusTest, BrokenRegistryFailsWithStatusTwoAndIsLeftAsItWas) {
    test::WriteTextFile(RegistryPath(), "{\"instances\": [");
    const KelRun run = StatusOf();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("Error: failed to read registry: failed to parse registry file: ")) << run.err;
    EXPECT_EQ(run.err.find("Usage:"), std::string::npos);
    EXPECT_EQ(ReadTextFile(RegistryPath()), "{\"instances\": [");

    std::filesystem::remove(RegistryPath());
    std::filesystem::create_directories(RegistryPath());  // unreadable as a file
    // A directory at the registry path gives a read failure rather than a parse failure, and the
    // two are told apart by the message prefix.
    const KelRun unreadable = StatusOf();
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_TRUE(unreadable.err.starts_with("Error: failed to read registry: failed to read registry file: "))
        << unreadable.err;
}

TEST_F(StatusTest, WithoutHomeTheRegistryIsInTheWorkingDirectory) {
    Registry registry;
    registry.instances = {Instance("shell-0000000a", "stopped", 0)};
    // The registry sits under home/work rather than home/.kel, so only a lookup in the working
    // directory can find it.
    ASSERT_TRUE(RegistryManager::NewRegistryManager(home / "work/.kel/registry.json").Save(registry));
    // The loop runs once with HOME given no value and once with it set to the empty string, and
    // both must find the registry.
    for (const std::optional<std::string>& value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        KelOptions options;
        options.env["HOME"] = value;
        options.workingDir = home / "work";
        const KelRun run = RunKel({"status", "--json"}, options);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("shell-0000000a"), std::string::npos) << run.out;
    }
}

}  // namespace
}  // namespace kel::runner
