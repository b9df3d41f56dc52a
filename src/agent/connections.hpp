#pragma once

#include <string>
#include <vector>

namespace kel::agent {

// One application this host has connected an agent to.
struct connectionEntry {
    std::string AppURL;  // as the user gave it; the entry's key, compared byte for byte
    std::string Name;
    std::string Token;

    bool operator==(const connectionEntry&) const = default;
};

// ~/.kel/connections.json; the directory is created on the way.
std::string getConnectionsFilePath();

// The saved entries; a missing or invalid file gives none. Never fails.
std::vector<connectionEntry> loadConnections();

// Replaces the first entry with this URL, or appends one. Write errors are ignored.
void saveConnection(const std::string& url, const std::string& name, const std::string& token);

// Drops every entry with this URL; the file exists afterwards ("[]" when empty).
void removeConnection(const std::string& url);

// The file's text: indented array, keys in the order app_url, name, token, no trailing newline.
std::string EncodeConnections(const std::vector<connectionEntry>& entries);

}  // namespace kel::agent
