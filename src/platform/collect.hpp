#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/collector.hpp"
#include "platform/execer.hpp"
#include "platform/options.hpp"

// `kel platform collect`: a tar.gz bundle of logs, diagnostics and masked configuration.
namespace kel::platform {

struct CollectOptions {
    std::string since = "24h";  // "" or "all": no limit
    std::string tail;
    std::string out;  // "" : tarnwick-logs-<local time>.tar.gz in the current directory
    std::vector<std::string> services;
    bool noRedact = false;
    std::string runnersDir;  // where runner instances keep their logs
};

Status Collect(Execer& execer, const Options& options, const CollectOptions& collect);

// The services to collect, sorted; migrate one-shots are skipped with a warning.
Result<std::vector<std::string>> ResolveCollectServices(const std::string& dir, Execer& execer,
                                                        const std::vector<std::string>& requested);

// Packs the staging directory into `outputPath` (mode 0600) through "<outputPath>.tmp";
// the size of the archive.
Result<std::int64_t> WriteArchive(const std::string& stagingDir, const std::string& outputPath);

void PrintCollectSummary(const std::string& outputPath, std::int64_t size, std::size_t services,
                         const std::vector<CollectSource>& rows);

std::string SinceLabel(const std::string& since);
std::string HumanSize(std::int64_t bytes);

}  // namespace kel::platform
