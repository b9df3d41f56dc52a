#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/large_text.hpp"
#include "base/rfc3339.hpp"

namespace kel::runner {

using Settings = std::map<std::string, std::string>;

inline constexpr const char* kStateRunning = "running";
inline constexpr const char* kStateStopped = "stopped";

struct RegistryEntry {
    std::string instanceId;
    std::string plugin;
    std::string os;
    std::string version;
    std::string binaryPath;
    std::optional<Settings> config;  // written as null when absent
    std::string state;
    std::int64_t pid = 0;
    WallTime installedAt;
    WallTime updatedAt;

    bool operator==(const RegistryEntry&) const = default;
};

struct Registry {
    std::int64_t version = 1;
    std::vector<RegistryEntry> instances;
};

// The registry file's layout: indented by two spaces, each entry two containers deep (the
// root object, then the list).
inline constexpr int kRegistryIndent = 2;
inline constexpr std::size_t kRegistryEntryDepth = 2;

// The registry file's text: two-space indent, fields in file order, no trailing newline.
// `expectedSize` (the length of the text it replaces, say) saves growing the text as it is written.
std::string EncodeRegistry(const Registry& registry, std::size_t expectedSize = 0);
// One entry's object exactly as EncodeRegistry writes it inside the list, indented for its place there.
std::string EncodeRegistryEntry(const RegistryEntry& entry);
// Unknown keys are ignored and missing ones read as zero values; a null "instances" is empty.
Result<Registry> DecodeRegistry(std::string_view text);
// The same rules read through a parsed document; DecodeRegistry takes a faster path for
// the shape kel writes and agrees with this on every input.
Result<Registry> DecodeRegistryGeneral(std::string_view text);

// The handle on `registry.json`. Every operation looks at the file afresh, and every change
// is made under the exclusive lock on `registry.lock` next to it. The last text read or
// written is kept, shared by copies of the handle, with the file's identity (device, inode,
// size, modification and change times): while the file keeps its identity it is not read
// again, a file of exactly the same bytes is not parsed again, and a change of one entry
// rewrites that entry's bytes in the text instead of encoding every entry anew. With
// thousands of instances that is most of a command's work. Every writer replaces the file
// under a new inode, and an edit in place changes its change time.
class RegistryManager {
public:
    // An empty path selects `registry.json` in the default base directory.
    static RegistryManager NewRegistryManager(const std::string& path = "");

    const std::string& path() const { return path_; }
    const std::string& lockPath() const { return lockPath_; }

    Result<Registry> Load() const;
    // Replaces the file atomically with mode 0600; the caller holds the lock.
    Status Save(const Registry& registry) const;
    Result<RegistryEntry> Get(const std::string& id) const;
    Result<std::vector<RegistryEntry>> List() const;
    Status Add(const RegistryEntry& entry) const;
    Status Update(const RegistryEntry& entry) const;
    // Under the lock: reads the registry afresh, lets `change` edit the instance's entry
    // and saves the result when `change` succeeds. A decision taken inside cannot be
    // overtaken by another kel process.
    Status Modify(const std::string& id, const std::function<Status(RegistryEntry&)>& change) const;
    Status Remove(const std::string& id) const;
    Status WithLock(const std::function<Status()>& action) const;

    // What tells one version of the file from another without reading it.
    struct FileIdentity {
        std::int64_t device = 0, inode = 0, size = 0;
        std::int64_t modifiedSeconds = 0, modifiedNanos = 0, changedSeconds = 0, changedNanos = 0;
        bool operator==(const FileIdentity&) const = default;
    };

private:
    struct Snapshot;

    RegistryManager(std::string path, std::string lockPath);

    // The file's text; nothing when there is no file.
    Result<std::optional<LargeText>> ReadText() const;
    // The kept text, read again if the file changed; nullptr when there is no file.
    Result<Snapshot*> Fresh() const;
    // The registry as the file holds it now, decoded whole.
    Result<std::shared_ptr<Registry>> Decoded() const;
    // Encodes the whole registry and writes it.
    Status Store(Registry registry) const;
    // Writes a text made of pieces as the new file.
    Status WriteText(std::span<const std::string_view> pieces) const;
    std::function<Status(std::span<const std::string_view>)> TextWriter() const {
        return [this](std::span<const std::string_view> pieces) { return WriteText(pieces); };
    }

    std::string path_;
    std::string lockPath_;
    std::shared_ptr<Snapshot> last_;
};

}  // namespace kel::runner
