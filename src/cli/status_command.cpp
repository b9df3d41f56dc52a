#include "cli/handlers.hpp"

#include <fmt/format.h>

#include "base/columns.hpp"
#include "base/console.hpp"
#include "base/json_writer.hpp"
#include "runner/process_manager.hpp"
#include "runner/registry.hpp"

namespace kel::cli {

namespace {

struct StatusEntry {
    std::string instanceId;
    std::string plugin;
    std::string state;
    double cpuPercent = 0;
    double memoryMB = 0;
};

StatusEntry Measure(const runner::RegistryEntry& entry) {
    StatusEntry row{entry.instanceId, entry.plugin, entry.state};
    const auto pid = RecordedPID(entry.pid);
    if (entry.state == runner::kStateRunning && pid) {
        if (auto usage = runner::ProcessManager().GetResourceUsage(*pid)) {
            row.cpuPercent = usage->cpuPct;
            row.memoryMB = usage->memoryMB;
        }
    }
    return row;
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
    return out.Text() + "\n";
}

std::string StatusTable(const std::vector<StatusEntry>& rows) {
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
    std::vector<StatusEntry> rows;
    rows.reserve(entries->size());
    for (const runner::RegistryEntry& entry : *entries) rows.push_back(Measure(entry));

    const std::string text = context.flags.json ? StatusJson(rows) : StatusTable(rows);
    if (auto written = WriteStdout(text); !written) return Fail(written.error());
    return ExitStatus{0};
}

}  // namespace kel::cli
