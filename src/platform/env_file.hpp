#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/options.hpp"

// The install's `.env`: readers, the key editor, secret masking and the public URLs.
namespace kel::platform {

struct EnvPair {
    std::string key;
    std::string value;
    bool operator==(const EnvPair&) const = default;
};

struct PublicURLs {
    std::string webBaseURL;
    std::string centrifugoWSURL;
    std::string allowedOrigins;
    std::string sessionSecure;  // "true" or "false"
};

// The two further application services of the stack, whose host ports the template and the
// default key set name.
inline constexpr const char* kKnowledgeBasePortKey = "KNOWLEDGE_BASE_PORT";
inline constexpr const char* kReportsPortKey = "REPORTS_PORT";

std::string EnvPath(const std::string& dir);

// Whether the install directory has a `.env`; a file that cannot be examined counts as none.
bool EnvFileExists(const std::string& dir);
// The error of commands that work on an installed stack only: "no <path> — run kel platform install first".
Status RequireEnvFile(const std::string& dir);

// The value of the last line that starts with exactly "KEY="; "" when there is none or the
// file cannot be read.
std::string EnvGet(const std::string& path, const std::string& key);

// Every KEY=value pair, trimmed, in order of first appearance with the last value;
// comments, empty lines and lines without "=" are skipped.
Result<std::vector<EnvPair>> EnvReadAll(const std::string& path);

// Sets one key, rewriting every line of it (or appending one), everything else kept. The
// file is replaced atomically with its mode (and owner, where allowed) kept, so a failed
// write never leaves it empty; a new file gets 0600. A .env that is a symbolic link keeps
// being one: the file at the end of the link is replaced, beside itself.
Status UpsertEnv(const std::string& path, const std::string& key, const std::string& value);

Status UpsertPublicURLs(const std::string& path, const PublicURLs& urls);

// `kel platform config set`: copies the .env to ".env.bak" (0600), then sets each
// "KEY=value" word in turn, calling `applied` after each; stops at the first word without
// a key or "=", or the first failure. A .env that is no regular file is refused first.
Status SetEnvWords(const std::string& path, const std::vector<std::string>& words,
                   const std::function<Status(const std::string& key, const std::string& value)>& applied);

// Keys whose upper-case form contains TOKEN, SECRET, PASSWORD or _KEY.
bool IsSecretKey(const std::string& key);
// "" for an empty value, the first two bytes and "****" above 6 bytes, else "****".
std::string MaskValue(const std::string& value);

Result<PublicURLs> BuildPublicURLs(const Options& options);

Result<std::string> GenAlnum(int n);
Result<std::string> GenB64(int n);

}  // namespace kel::platform
