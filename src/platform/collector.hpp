#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/execer.hpp"

// Staging the sources of a diagnostics bundle, one row of outcome per source.
namespace kel::platform {

struct CollectSource {
    std::string name;
    std::string status;  // "ok", "failed" or "skipped"
    std::string error;
    std::int64_t bytes = 0;
    std::string duration;
};

class Collector {
public:
    Collector(Execer& execer, std::string stagingDir, std::string runnersDir);

    const std::vector<CollectSource>& rows() const { return rows_; }

    void Record(const std::string& name, const std::string& status, const std::string& error, std::int64_t bytes,
                std::chrono::steady_clock::duration elapsed);
    // Writes a file of the bundle; "stage <path>: …" on failure.
    Status Add(const std::string& archivePath, std::string_view bytes);

    // The program's output, streamed into the bundle; a failed run keeps nothing.
    void RunCommand(const std::string& name, const std::string& archivePath, const std::string& dir,
                    const std::string& program, const std::vector<std::string>& args);
    void CollectInspect(const std::string& installDir);
    void CollectConfigs(const std::string& installDir);
    // Whether a source that is a symbolic link is read: install and runner files are
    // not (a link there could pull any file of the host into the bundle); system files,
    // which distributions keep as links, are.
    enum class Links { Follow, Refuse };
    void CopyFile(const std::string& name, const std::string& archivePath, const std::string& sourcePath, Links links);
    void CollectRunnerLogs();

private:
    std::string StagedPath(const std::string& archivePath) const;
    // An empty staged file, its parents created; "stage <path>: …" on failure.
    Result<int> CreateStaged(const std::string& archivePath);

    Execer& execer_;
    std::string stagingDir_;
    std::string runnersDir_;
    std::vector<CollectSource> rows_;
};

// The text up to the first line feed.
std::string FirstLine(std::string_view text);

}  // namespace kel::platform
