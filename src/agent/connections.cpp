#include "agent/connections.hpp"

#include <cstdio>

#include "base/files.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/kel_home.hpp"
#include "base/paths.hpp"

namespace kel::agent {

namespace {

struct LoadedConnections {
    std::vector<ConnectionEntry> entries;
    bool unreadable = false;  // a file exists but is not a list of entries
};

LoadedConnections Load(const std::string& path) {
    auto text = ReadFile(path);
    if (!text) return {{}, text.error().code() != std::errc::no_such_file_or_directory};
    auto json = json_read::Parse(*text);
    if (!json || !json->is_array()) return {{}, true};
    LoadedConnections loaded;
    for (const auto& item : *json) {
        ConnectionEntry entry;
        if (!item.is_object() || !json_read::Field(item, "app_url", entry.appURL) ||
            !json_read::Field(item, "name", entry.name) || !json_read::Field(item, "token", entry.token)) {
            return {{}, true};
        }
        loaded.entries.push_back(std::move(entry));
    }
    return loaded;
}

// Writes the list; a file that could not be read as a list is kept beside it first, so
// whatever it held is not lost.
Status Store(const std::string& path, const LoadedConnections& before, const std::vector<ConnectionEntry>& entries) {
    if (before.unreadable) std::rename(path.c_str(), (path + ".invalid").c_str());
    if (auto written = WriteFileAtomic(path, EncodeConnections(entries), 0600); !written) {
        return Fail(written.error().Wrap("failed to save connections"));
    }
    return {};
}

}  // namespace

std::string GetConnectionsFilePath() {
    const std::string base = GetBaseDir();
    (void)MakeDirs(base, 0755);
    return JoinPath({base, "connections.json"});
}

std::string EncodeConnections(const std::vector<ConnectionEntry>& entries) {
    JsonWriter out(2);
    out.BeginArray();
    for (const ConnectionEntry& entry : entries) {
        out.BeginObject()
            .Key("app_url")
            .String(entry.appURL)
            .Key("name")
            .String(entry.name)
            .Key("token")
            .String(entry.token);
        out.EndObject();
    }
    out.EndArray();
    return out.Text();
}

std::vector<ConnectionEntry> LoadConnections() { return Load(GetConnectionsFilePath()).entries; }

Status SaveConnection(const std::string& url, const std::string& name, const std::string& token) {
    const std::string path = GetConnectionsFilePath();
    const LoadedConnections before = Load(path);
    std::vector<ConnectionEntry> entries = before.entries;
    bool replaced = false;
    for (ConnectionEntry& entry : entries) {
        if (entry.appURL == url) {
            entry.name = name;
            entry.token = token;
            replaced = true;
            break;
        }
    }
    if (!replaced) entries.push_back({url, name, token});
    return Store(path, before, entries);
}

Status RemoveConnection(const std::string& url) {
    const std::string path = GetConnectionsFilePath();
    const LoadedConnections before = Load(path);
    std::vector<ConnectionEntry> kept;
    for (const ConnectionEntry& entry : before.entries) {
        if (entry.appURL != url) kept.push_back(entry);
    }
    return Store(path, before, kept);
}

}  // namespace kel::agent
