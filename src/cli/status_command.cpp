/*
 * Prints `kel status`. It reads every registry entry and measures CPU and memory for the running
 * ones with one batched GetResourceUsages call. The rows are rendered either as a column-aligned
 * table or as a JSON array. A registry read failure exits with status 2, and a failed write to
 * standard output is returned through Fail.
 */
#include "cli/handlers.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/columns.hpp"
#include "base/console.hpp"
#include "base/json_writer.hpp"
#include "runner/process_manager.hpp"
#include "runner/registry.hpp"

namespace kel::cli {

namespace {

// One output row; CPU and memory stay 0 for an instance that is not running, has no usable PID or
// is missing from the usage results.
struct StatusEntry {
    std::string instanceId;
    std::string plugin;
    std::string state;
    double cpuPercent = 0;
    double memoryMB = 0;
};

// The process to measure for an entry: only running entries with a usable process ID.
std::optional<pid_t> MeasuredPID(const runner::RegistryEntry& entry) {
    if (entry.state != runner::kStateRunning) return std::nullopt;
    // RecordedPID decides whether the stored number is usable; a running entry without a usable
    // PID is not measured.
    return RecordedPID(entry.pid);
}

// Every running instance measured by one ps run (per batch) instead of one each: with
// hundreds of runners, starting ps per runner was nearly all of the command's time.
std::vector<StatusEntry> Measure(const std::vector<runner::RegistryEntry>& entries) {
    std::vector<pid_t> pids;
    for (const runner::RegistryEntry& entry : entries) {
        if (const auto pid = MeasuredPID(entry)) pids.push_back(*pid);
    }
    // Sorted and deduplicated so that entries sharing a PID ask for it once; for example, PIDs 42,
    // 17, 42 become 17, 42.
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    // GetResourceUsages is skipped entirely when nothing is running.
    const auto usages =
        pids.empty() ? std::map<pid_t, runner::ResourceUsage>{} : runner::ProcessManager().GetResourceUsages(pids);
    std::vector<StatusEntry> rows;
    rows.reserve(entries.size());
    for (const runner::RegistryEntry& entry : entries) {
        StatusEntry row{entry.instanceId, entry.plugin, entry.state};
        // MeasuredPID is evaluated again for each row; a PID absent from the usage map leaves
        // zeros instead of failing the command.
        if (const auto pid = MeasuredPID(entry)) {
            if (const auto found = usages.find(*pid); found != usages.end()) {
                row.cpuPercent = found->second.cpuPct;
                row.memoryMB = found->second.memoryMB;
            }
        }
        rows.push_back(row);
    }
    return rows;
}

std::string StatusJson(const std::vector<StatusEntry>& rows) {
    JsonWriter out(2);
    out.BeginArray();
    for (const StatusEntry& row : rows) {
        out.BeginObject()
            .Key("instance_id")
            .String(row.instanceId)
            .Key("plugin")
            .String(row.plugin)
            .Key("state")
            .String(row.state)
            .Key("cpu_percent")
            .Number(row.cpuPercent)
            .Key("memory_mb")
            .Number(row.memoryMB)
            .EndObject();
    }
    out.EndArray();
    // A trailing newline is added so the output ends the line on the terminal.
    return out.Text() + "\n";
}

std::string StatusTable(const std::vector<StatusEntry>& rows) {
    // Cells are tab-separated and then passed to AlignColumns; CPU and memory print with one
    // decimal, so 3.14159 becomes 3.1.
    std::string text = "INSTANCE_ID\tPLUGIN\tSTATE\tCPU%\tMEMORY(MB)\n";
    for (const StatusEntry& row : rows) {
        text += fmt::format("{}\t{}\t{}\t{:.1f}\t{:.1f}\n", row.instanceId, row.plugin, row.state, row.cpuPercent,
                            row.memoryMB);
    }
    return AlignColumns(text);
}

}  // namespace

CommandResult RunStatus(CommandContext& context) {
    auto entries = runner::RegistryManager::NewRegistryManager().List();
    if (!entries) {
        PrintError("failed to read registry: {}", entries.error().message());
        return ExitStatus{2};
    }
    const std::vector<StatusEntry> rows = Measure(*entries);

    // --json selects the JSON form; otherwise the table is printed.
    const std::string text = context.flags.json ? StatusJson(rows) : StatusTable(rows);
    if (auto written = WriteStdout(text); !written) return Fail(written.error());
    return ExitStatus{0};
}

}  // namespace kel::cli
