/*
 * Encodes and decodes the registry's JSON and runs RegistryManager's cycle of reading, caching and
 * writing `registry.json`. Reads go through Fresh, which compares the file's stat identity with
 * the kept Snapshot and reads the file again only when they differ. Decoded then parses the whole
 * registry at most once per snapshot. Changes run under WithLock: Add, Modify and Remove first try
 * to edit the kept RegistryText in place and write its pieces, and otherwise load, change and
 * Store the whole registry. Store and WriteText refresh the snapshot's text, decoded registry and
 * identity, so the next Fresh finds nothing new; the snapshot is shared by copies of the manager
 * through `last_`.
 */
#include "runner/registry.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/file_lock.hpp"
#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "runner/layout.hpp"
#include "runner/registry_scanner.hpp"
#include "runner/registry_text.hpp"

namespace kel::runner {

namespace {

// A missing or null key leaves `out` untouched, so the entry keeps its default time. A present
// value must be a string that parses as RFC 3339, or the whole entry fails.
Status ReadTime(const json_read::Json& object, std::string_view key, WallTime& out) {
    if (!object.is_object() || !object.contains(key) || object[key].is_null()) return {};
    std::string text;
    if (auto read = json_read::Field(object, key, text); !read) return read;
    const auto parsed = ParseRFC3339(text);
    if (!parsed) return Fail("cannot parse " + GoQuote(text) + " as an RFC 3339 time");
    out = *parsed;
    return {};
}

Result<RegistryEntry> DecodeEntry(const json_read::Json& item) {
    if (auto isObject = json_read::RequireObject(item, "instance"); !isObject) return Fail(isObject.error());
    RegistryEntry entry;
    Settings config;
    // All ten reads run while the braced list is built, before the loop checks any of them. The
    // error returned is the first failure in list order.
    for (Status read :
         {json_read::Field(item, "instance_id", entry.instanceId), json_read::Field(item, "plugin", entry.plugin),
          json_read::Field(item, "os", entry.os), json_read::Field(item, "version", entry.version),
          json_read::Field(item, "binary_path", entry.binaryPath), json_read::Field(item, "config", config),
          json_read::Field(item, "state", entry.state), json_read::Field(item, "pid", entry.pid),
          ReadTime(item, "installed_at", entry.installedAt), ReadTime(item, "updated_at", entry.updatedAt)}) {
        if (!read) return Fail(read.error());
    }
    // Only an object under "config" sets the optional. A missing or null "config" leaves it empty,
    // and WriteEntry then writes it back as null.
    if (item.is_object() && item.contains("config") && item["config"].is_object()) entry.config = std::move(config);
    return entry;
}

}  // namespace

namespace {

void WriteEntry(JsonWriter& out, const RegistryEntry& entry) {
    // The keys go out in the order the fast decoder insists on. Reordering them would send every
    // later read down the general path.
    out.BeginObject()
        .Key("instance_id")
        .String(entry.instanceId)
        .Key("plugin")
        .String(entry.plugin)
        .Key("os")
        .String(entry.os)
        .Key("version")
        .String(entry.version)
        .Key("binary_path")
        .String(entry.binaryPath)
        .Key("config");
    if (entry.config) {
        out.StringMap(*entry.config);
    } else {
        out.Null();
    }
    out.Key("state")
        .String(entry.state)
        .Key("pid")
        .Int(entry.pid)
        .Key("installed_at")
        .String(FormatRFC3339Nano(entry.installedAt))
        .Key("updated_at")
        .String(FormatRFC3339Nano(entry.updatedAt))
        .EndObject();
}

}  // namespace

std::string EncodeRegistry(const Registry& registry, std::size_t expectedSize) {
    // `expectedSize` only sizes the writer's buffer up front. The text comes out the same whatever
    // it is.
    JsonWriter out(kRegistryIndent, expectedSize);
    out.BeginObject().Key("version").Int(registry.version).Key("instances").BeginArray();
    for (const RegistryEntry& entry : registry.instances) WriteEntry(out, entry);
    out.EndArray().EndObject();
    return out.TakeText();
}

std::string EncodeRegistryEntry(const RegistryEntry& entry) {
    // Written at the depth an entry has inside the list, so its bytes and indentation match the
    // registry text exactly where an entry sits.
    JsonWriter out(kRegistryIndent, 0, kRegistryEntryDepth);
    WriteEntry(out, entry);
    return out.TakeText();
}

Result<Registry> DecodeRegistry(std::string_view text) {
    // The fast path gives up with nothing at the first byte outside kel's own shape. The general
    // decoder then gives the result or the error.
    if (auto fast = DecodeRegistryFastPath(text)) return std::move(*fast);
    return DecodeRegistryGeneral(text);
}

Result<Registry> DecodeRegistryGeneral(std::string_view text) {
    auto json = json_read::Parse(text);
    if (!json) return Fail(json.error());
    if (auto isObject = json_read::RequireObject(*json, "registry"); !isObject) return Fail(isObject.error());
    Registry registry;
    // Set to 0 so that a missing "version" reads as zero rather than Registry's default of 1.
    registry.version = 0;
    if (auto read = json_read::Field(*json, "version", registry.version); !read) return Fail(read.error());
    // Both a missing and a null "instances" give a registry with no entries.
    if (!json->is_object() || !json->contains("instances") || (*json)["instances"].is_null()) return registry;
    const auto& instances = (*json)["instances"];
    // For example, `"instances": {}` fails here, naming the object type.
    if (!instances.is_array())
        return Fail("cannot read " + std::string(instances.type_name()) + " as the instance list");
    for (const auto& item : instances) {
        auto entry = DecodeEntry(item);
        if (!entry) return Fail(entry.error());
        registry.instances.push_back(std::move(*entry));
    }
    return registry;
}

// The last text read or written, and what is known of it.
struct RegistryManager::Snapshot {
    // Empty when stat failed, as it does when there is no file.
    std::optional<FileIdentity> identity;  // of the file it was read from or written to
    RegistryText text;
    // Null until something needs every entry. Load clears it when it hands the registry over, and
    // Store fills it again.
    std::shared_ptr<Registry> registry;  // decoded whole, once something needed all of it
};

RegistryManager::RegistryManager(std::string path, std::string lockPath)
    : path_(std::move(path)), lockPath_(std::move(lockPath)), last_(std::make_shared<Snapshot>()) {}

RegistryManager RegistryManager::NewRegistryManager(const std::string& path) {
    // The lock always sits beside the registry file, so a path of `a/reg.json` locks
    // `a/registry.lock`.
    std::string file = path.empty() ? JoinPath({GetBaseDir(), "registry.json"}) : path;
    std::string lock = JoinPath({DirName(file), "registry.lock"});
    return RegistryManager(std::move(file), std::move(lock));
}

Status RegistryManager::WithLock(const std::function<Status()>& action) const {
    // The lock's directory must exist before the lock file can be created there. The action runs
    // only once the lock is taken.
    if (auto made = MakeDirs(DirName(lockPath_), 0755); !made)
        return Fail(made.error().Wrap("failed to create lock directory"));
    auto lock = FileLock::Acquire(lockPath_);
    if (!lock) return Fail(lock.error());
    return action();
}

Result<std::optional<LargeText>> RegistryManager::ReadText() const {
    auto text = ReadLargeFile(path_);
    if (!text) {
        // A missing file is not an error; the caller sees an empty optional and treats the
        // registry as empty.
        if (text.error().code() == std::errc::no_such_file_or_directory) return std::nullopt;
        return Fail(text.error().Wrap("failed to read registry file"));
    }
    return std::move(*text);
}

namespace {

std::optional<RegistryManager::FileIdentity> IdentityOf(const std::string& path) {
    struct stat info {};
    // Any stat failure gives no identity, and Fresh never takes an absent identity as a match.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return RegistryManager::FileIdentity{static_cast<std::int64_t>(info.st_dev),
                                         static_cast<std::int64_t>(info.st_ino),
                                         static_cast<std::int64_t>(info.st_size),
                                         info.st_mtim.tv_sec,
                                         info.st_mtim.tv_nsec,
                                         info.st_ctim.tv_sec,
                                         info.st_ctim.tv_nsec};
}

Error NotFound(const std::string& id) { return Error::NotFound("instance " + GoQuote(id) + " not found"); }

Error AlreadyExists(const std::string& id) { return Error("instance " + GoQuote(id) + " already exists in registry"); }

}  // namespace

Result<RegistryManager::Snapshot*> RegistryManager::Fresh() const {
    // Taken before the read: a change after it shows as another identity next time.
    const std::optional<FileIdentity> identity = IdentityOf(path_);
    Snapshot& last = *last_;
    // The same identity means the same file version, so neither a read nor a parse is needed.
    if (identity && last.identity == identity) return &last;
    auto text = ReadText();
    if (!text) return Fail(text.error());
    // With no file, the kept snapshot is left unchanged and callers fall back to an empty
    // registry.
    if (!*text) return nullptr;
    // If the bytes are identical, the decoded registry is kept and only the identity moves on. The
    // `last.identity` check stops the initial empty snapshot from matching an empty file.
    if (last.identity && **text == last.text.Text()) {
        last.identity = identity;
        return &last;
    }
    // New text drops the decoded registry; it is decoded again only when asked for.
    last = Snapshot{identity, RegistryText(std::move(**text)), nullptr};
    return &last;
}

Result<std::shared_ptr<Registry>> RegistryManager::Decoded() const {
    auto fresh = Fresh();
    if (!fresh) return Fail(fresh.error());
    // No file gives a new empty Registry (version 1), which is not kept in the snapshot.
    if (!*fresh) return std::make_shared<Registry>();
    Snapshot& snapshot = **fresh;
    if (!snapshot.registry) {
        auto registry = DecodeRegistry(snapshot.text.Text());
        if (!registry) return Fail(registry.error().Wrap("failed to parse registry file"));
        snapshot.registry = std::make_shared<Registry>(std::move(*registry));
    }
    return snapshot.registry;
}

Result<Registry> RegistryManager::Load() const {
    auto decoded = Decoded();
    if (!decoded) return Fail(decoded.error());
    std::shared_ptr<Registry> registry = std::move(*decoded);
    // Held by nobody but the snapshot: handed over instead of copied. The caller changes it
    // and stores it, which keeps it again.
    if (registry == last_->registry && registry.use_count() == 2) {
        // This is reset before the move, so the snapshot never shares the moved-from object. The
        // next Decoded parses the text again unless a Store refills the pointer.
        last_->registry.reset();
        return std::move(*registry);
    }
    return *registry;
}

Status RegistryManager::Save(const Registry& registry) const { return Store(Registry(registry)); }

Status RegistryManager::Store(Registry registry) const {
    if (auto made = MakeDirs(DirName(path_), 0755); !made)
        return Fail(made.error().Wrap("failed to create registry directory"));
    // About the length of the text last read or written, with room for a change.
    const std::size_t lastSize = last_->text.Text().size();
    // For example, a last text of 8000 bytes reserves 9000.
    std::string text = EncodeRegistry(registry, lastSize + lastSize / 8);
    const std::string_view whole[] = {text};
    if (auto written = WriteText(whole); !written) return written;
    // This runs only after a successful write; a failed write leaves the kept text and registry as
    // they were.
    last_->text = RegistryText(LargeText(text, LargePages()));
    last_->registry = std::make_shared<Registry>(std::move(registry));
    return {};
}

Status RegistryManager::WriteText(std::span<const std::string_view> pieces) const {
    // ReplaceFile gets the file descriptor; the first failing piece aborts the write with that
    // errno.
    auto written = ReplaceFile(path_, 0600, [&](int fd) -> Status {
        for (std::string_view piece : pieces) {
            if (int err = WriteAll(fd, piece); err != 0) return Fail(Error::FromErrno(err, "write", path_));
        }
        return {};
    });
    if (!written) return Fail(written.error().Wrap("failed to write registry file"));
    // The kept text becomes this one as the caller goes on; the caller holds the lock, so
    // no other kel replaces the file before it is looked at.
    last_->identity = IdentityOf(path_);
    return {};
}

Result<RegistryEntry> RegistryManager::Get(const std::string& id) const {
    auto fresh = Fresh();
    if (!fresh) return Fail(fresh.error());
    // One entry decoded instead of all of them.
    if (Snapshot* snapshot = *fresh; snapshot && !snapshot->registry && snapshot->text.Located()) {
        const auto position = snapshot->text.Find(id);
        if (!position) return Fail(NotFound(id));
        if (auto entry = snapshot->text.EntryAt(*position)) return std::move(*entry);
    }
    auto registry = Decoded();
    if (!registry) return Fail(registry.error());
    for (const RegistryEntry& entry : (*registry)->instances) {
        if (entry.instanceId == id) return entry;
    }
    return Fail(NotFound(id));
}

Result<std::vector<RegistryEntry>> RegistryManager::List() const {
    auto registry = Load();
    if (!registry) return Fail(registry.error());
    return std::move(registry->instances);
}

Status RegistryManager::Add(const RegistryEntry& entry) const {
    return WithLock([&]() -> Status {
        auto fresh = Fresh();
        if (!fresh) return Fail(fresh.error());
        // An in-place append needs an existing entry to follow, so an empty or missing list goes
        // through Store. A duplicate id fails with AlreadyExists on either path.
        if (Snapshot* snapshot = *fresh; snapshot && snapshot->text.Editable() && snapshot->text.EntryCount() > 0) {
            if (snapshot->text.Find(entry.instanceId)) return Fail(AlreadyExists(entry.instanceId));
            if (auto written = snapshot->text.Append(entry, TextWriter()); !written) return written;
            // The decoded copy, if any, gets the same entry, keeping it in step with the text.
            if (snapshot->registry) snapshot->registry->instances.push_back(entry);
            return {};
        }
        auto registry = Load();
        if (!registry) return Fail(registry.error());
        for (const RegistryEntry& existing : registry->instances) {
            if (existing.instanceId == entry.instanceId) return Fail(AlreadyExists(entry.instanceId));
        }
        registry->instances.push_back(entry);
        return Store(std::move(*registry));
    });
}

Status RegistryManager::Update(const RegistryEntry& entry) const {
    return Modify(entry.instanceId, [&](RegistryEntry& stored) -> Status {
        stored = entry;
        return {};
    });
}

Status RegistryManager::Modify(const std::string& id, const std::function<Status(RegistryEntry&)>& change) const {
    return WithLock([&]() -> Status {
        auto fresh = Fresh();
        if (!fresh) return Fail(fresh.error());
        // `change` edits a copy decoded from the text, and nothing is written when it fails.
        // `*position` indexes both the text and the decoded instances, which share one order.
        if (Snapshot* snapshot = *fresh; snapshot && snapshot->text.Editable()) {
            const auto position = snapshot->text.Find(id);
            if (!position) return Fail(NotFound(id));
            if (auto entry = snapshot->text.EntryAt(*position)) {
                if (auto changed = change(*entry); !changed) return changed;
                if (auto written = snapshot->text.Replace(*position, *entry, TextWriter()); !written) return written;
                if (snapshot->registry) snapshot->registry->instances[*position] = std::move(*entry);
                return {};
            }
        }
        auto registry = Load();
        if (!registry) return Fail(registry.error());
        auto& instances = registry->instances;
        const auto found = std::find_if(instances.begin(), instances.end(),
                                        [&](const RegistryEntry& e) { return e.instanceId == id; });
        // On this path only the first entry with the id is changed.
        if (found == instances.end()) return Fail(NotFound(id));
        if (auto changed = change(*found); !changed) return changed;
        return Store(std::move(*registry));
    });
}

Status RegistryManager::Remove(const std::string& id) const {
    return WithLock([&]() -> Status {
        auto fresh = Fresh();
        if (!fresh) return Fail(fresh.error());
        // In place when exactly one entry goes and another stays; the rest is rare.
        if (Snapshot* snapshot = *fresh; snapshot && snapshot->text.Editable() && snapshot->text.EntryCount() > 1 &&
                                         snapshot->text.CountOf(id) == 1) {
            const std::size_t position = *snapshot->text.Find(id);
            if (auto written = snapshot->text.Erase(position, TextWriter()); !written) return written;
            if (snapshot->registry) {
                snapshot->registry->instances.erase(snapshot->registry->instances.begin() +
                                                    static_cast<std::ptrdiff_t>(position));
            }
            return {};
        }
        auto registry = Load();
        if (!registry) return Fail(registry.error());
        const std::size_t removed =
            std::erase_if(registry->instances, [&](const RegistryEntry& e) { return e.instanceId == id; });
        // NotFound is returned only when no entry had the id; in that case the file is not
        // rewritten.
        if (removed == 0) return Fail(NotFound(id));
        return Store(std::move(*registry));
    });
}

}  // namespace kel::runner
