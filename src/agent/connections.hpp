#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace kel::agent {

// One application this host has connected an agent to.
struct ConnectionEntry {
    std::string appURL;  // as the user gave it; the entry's key, compared byte for byte
    std::string name;
    std::string token;

    bool operator==(const ConnectionEntry&) const = default;
};

// ~/.kel/connections.json; the directory is created on the way.
std::string GetConnectionsFilePath();

// The saved entries; a missing or invalid file gives none. Never fails.
std::vector<ConnectionEntry> LoadConnections();

// Replaces the first entry with this URL, or appends one. A write that failed leaves the
// file as it was and is returned.
Status SaveConnection(const std::string& url, const std::string& name, const std::string& token);

// Drops every entry with this URL; the file exists afterwards ("[]" when empty).
Status RemoveConnection(const std::string& url);

// The file's text: indented array, keys in the order app_url, name, token, no trailing newline.
std::string EncodeConnections(const std::vector<ConnectionEntry>& entries);

}  // namespace kel::agent
