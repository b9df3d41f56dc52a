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
    std::vector<connectionEntry> entries;
    bool unreadable = false;  // a file exists but is not a list of entries
};

LoadedConnections load(const std::string& path) {
    auto text = ReadFile(path);
    if (!text) return {{}, text.error().code() != std::errc::no_such_file_or_directory};
    auto json = json_read::Parse(*text);
    if (!json || !json->is_array()) return {{}, true};
    LoadedConnections loaded;
    for (const auto& item : *json) {
        connectionEntry entry;
        if (!item.is_object() || !json_read::Field(item, "app_url", entry.AppURL) ||
            !json_read::Field(item, "name", entry.Name) || !json_read::Field(item, "token", entry.Token)) {
            return {{}, true};
        }
        loaded.entries.push_back(std::move(entry));
    }
    return loaded;
}

// Writes the list; a file that could not be read as a list is kept beside it first, so
// whatever it held is not lost.
void store(const std::string& path, const LoadedConnections& before, const std::vector<connectionEntry>& entries) {
    if (before.unreadable) std::rename(path.c_str(), (path + ".invalid").c_str());
    (void)WriteFileAtomic(path, EncodeConnections(entries), 0600);
}

}  // namespace

std::string getConnectionsFilePath() {
    const std::string base = GetBaseDir();
    (void)MakeDirs(base, 0755);
    return JoinPath({base, "connections.json"});
}

std::string EncodeConnections(const std::vector<connectionEntry>& entries) {
    JsonWriter out(2);
    out.BeginArray();
    for (const connectionEntry& entry : entries) {
        out.BeginObject()
            .Key("app_url")
            .String(entry.AppURL)
            .Key("name")
            .String(entry.Name)
            .Key("token")
            .String(entry.Token);
        out.EndObject();
    }
    out.EndArray();
    return out.Text();
}

std::vector<connectionEntry> loadConnections() { return load(getConnectionsFilePath()).entries; }

void saveConnection(const std::string& url, const std::string& name, const std::string& token) {
    const std::string path = getConnectionsFilePath();
    const LoadedConnections before = load(path);
    std::vector<connectionEntry> entries = before.entries;
    bool replaced = false;
    for (connectionEntry& entry : entries) {
        if (entry.AppURL == url) {
            entry.Name = name;
            entry.Token = token;
            replaced = true;
            break;
        }
    }
    if (!replaced) entries.push_back({url, name, token});
    store(path, before, entries);
}

void removeConnection(const std::string& url) {
    const std::string path = getConnectionsFilePath();
    const LoadedConnections before = load(path);
    std::vector<connectionEntry> kept;
    for (const connectionEntry& entry : before.entries) {
        if (entry.AppURL != url) kept.push_back(entry);
    }
    store(path, before, kept);
}

}  // namespace kel::agent
