/*
 * Reads and edits the install's .env file, the key=value list that Compose loads, and produces the
 * values written into it: public URLs and random secrets. Every edit goes through UpsertEnv, which
 * resolves a linked .env to its target and rewrites the whole file in one step, restoring the old
 * mode and owner; UpsertPublicURLs and SetEnvWords loop over it. The readers differ: EnvGet
 * matches lines that start exactly with "KEY=", while EnvReadAll and UpsertEnv use LineKey, which
 * allows spaces around the key. In each of them, a later line for a key wins over an earlier one.
 */
#include "platform/env_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/line_reader.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/strings.hpp"

namespace kel::platform {

namespace {

// Lets files with CRLF endings match; without it, a value would keep a trailing carriage return.
std::string_view WithoutCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The key a line sets, as Compose reads it: the text before the first "=", spaces
// around it dropped; nothing for blank lines, comments and lines without "=".
std::optional<std::string> LineKey(std::string_view raw) {
    const std::string line = TrimSpace(raw);
    if (line.empty() || line.front() == '#') return std::nullopt;
    const auto equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    return TrimSpace(std::string_view(line).substr(0, equals));
}

}  // namespace

std::string EnvPath(const std::string& dir) { return JoinPath({dir, ".env"}); }

// Any successful stat counts, including one for a directory at that path.
bool EnvFileExists(const std::string& dir) {
    struct stat info {};
    return ::stat(EnvPath(dir).c_str(), &info) == 0;
}

Status RequireEnvFile(const std::string& dir) {
    if (EnvFileExists(dir)) return {};
    return Fail(fmt::format("no {} — run kel platform install first", EnvPath(dir)));
}

// An unreadable file, an absent key and an empty value all give "". A spaced line such as "KEY =
// v" does not match, and the value is returned untrimmed.
std::string EnvGet(const std::string& path, const std::string& key) {
    auto text = ReadRegularFile(path);
    if (!text) return "";
    const std::string prefix = key + "=";
    std::string value;
    for (std::string_view line : SplitLines(*text)) {
        line = WithoutCarriageReturn(line);
        if (line.starts_with(prefix)) value = std::string(line.substr(prefix.size()));
    }
    return value;
}

// Each key keeps its first position but its last value, e.g. A=1, B=2, A=3 gives [A=3, B=2].
// Values are trimmed but keep any quotes.
Result<std::vector<EnvPair>> EnvReadAll(const std::string& path) {
    auto text = ReadRegularFile(path);
    if (!text) return Fail(text.error());
    std::vector<EnvPair> pairs;
    std::map<std::string, std::size_t> positions;
    for (std::string_view raw : SplitLines(*text)) {
        auto key = LineKey(raw);
        if (!key) continue;
        std::string value = TrimSpace(raw.substr(raw.find('=') + 1));
        if (const auto found = positions.find(*key); found != positions.end()) {
            pairs[found->second].value = std::move(value);
        } else {
            positions.emplace(*key, pairs.size());
            pairs.push_back({std::move(*key), std::move(value)});
        }
    }
    return pairs;
}

Status UpsertEnv(const std::string& envPath, const std::string& key, const std::string& value) {
    // A .env that is a link stays one: the file it points to is what gets replaced.
    auto resolved = FollowLinks(envPath);
    if (!resolved) return Fail(resolved.error());
    const std::string& path = *resolved;
    auto text = ReadRegularFile(path);
    // A missing file counts as empty and the key is written as its only line; any other read error
    // stops the upsert before writing.
    if (!text && text.error().code() != std::errc::no_such_file_or_directory) return Fail(text.error());
    const std::string line = key + "=" + value;
    std::string content;
    if (!text || text->empty()) {
        content = line + "\n";
    } else {
        // Trailing newlines are stripped so that the rebuilt file ends in exactly one newline;
        // blank lines inside the file are kept.
        std::string_view body = *text;
        while (body.ends_with('\n')) body.remove_suffix(1);
        bool replaced = false;
        for (std::string_view existing : SplitLines(body)) {
            // Every line that sets the key, however it is spaced: one left behind would
            // still win when Compose reads the file.
            if (LineKey(existing) == key) {
                content += line;
                replaced = true;
            } else {
                content.append(existing);
            }
            content += '\n';
        }
        // A key not yet present is appended as the last line.
        if (!replaced) content += line + "\n";
    }
    // The file holds every install secret: it is replaced in one step, never truncated first.
    mode_t mode = 0600;
    struct stat info {};
    const bool existed = ::stat(path.c_str(), &info) == 0;
    // An existing file keeps all its permission bits (07777), while a new file is created 0600.
    if (existed) mode = info.st_mode & 07777;
    if (auto written = WriteFileAtomic(path, content, mode); !written) return Fail(written.error());
    // Restores the previous owner and group after the replace; a failed chown is ignored.
    if (existed) (void)!::chown(path.c_str(), info.st_uid, info.st_gid);
    return {};
}

Status UpsertPublicURLs(const std::string& path, const PublicURLs& urls) {
    // Each key rewrites the file separately, and a failure stops the loop with the earlier keys
    // already written.
    for (const auto& [key, value] :
         {std::pair{"WEB_BASE_URL", &urls.webBaseURL}, std::pair{"CENTRIFUGO_WS_URL", &urls.centrifugoWSURL},
          std::pair{"CENTRIFUGO_ALLOWED_ORIGINS", &urls.allowedOrigins},
          std::pair{"SESSION_SECURE", &urls.sessionSecure}}) {
        if (auto written = UpsertEnv(path, key, *value); !written) return written;
    }
    return {};
}

// Matches substrings of the upper-cased key, e.g. "db_password" and "API_KEY" count as secret,
// while "KEYRING" does not, because "_KEY" needs the underscore.
bool IsSecretKey(const std::string& key) {
    const std::string upper = ToUpper(key);
    for (const char* marker : {"TOKEN", "SECRET", "PASSWORD", "_KEY"}) {
        if (upper.find(marker) != std::string::npos) return true;
    }
    return false;
}

// Values longer than six characters keep their first two, e.g. "abcdefgh" becomes "ab****";
// shorter non-empty values are hidden entirely.
std::string MaskValue(const std::string& value) {
    if (value.empty()) return "";
    if (value.size() > 6) return value.substr(0, 2) + "****";
    return "****";
}

Result<PublicURLs> BuildPublicURLs(const Options& given) {
    const Options options = given.WithDefaults();
    const std::string host = options.publicHost.empty() ? "localhost" : options.publicHost;
    PublicURLs urls;
    if (options.publicScheme == "http") {
        urls.webBaseURL = fmt::format("http://{}:{}", host, options.clientPort);
        urls.centrifugoWSURL = fmt::format("ws://{}:{}/connection/websocket", host, options.centrifugoPort);
        urls.allowedOrigins = urls.webBaseURL;
        urls.sessionSecure = "false";
    } else if (options.publicScheme == "https") {
        urls.webBaseURL = "https://" + host;
        urls.centrifugoWSURL = "wss://" + host + "/connection/websocket";
        urls.allowedOrigins = "https://" + host;
        urls.sessionSecure = "true";
    } else {
        return Fail("PUBLIC_SCHEME must be http or https, got " + GoQuote(options.publicScheme));
    }
    if (!options.webBaseURL.empty()) urls.webBaseURL = options.webBaseURL;
    if (!options.centrifugoWSURL.empty()) urls.centrifugoWSURL = options.centrifugoWSURL;
    if (!options.centrifugoAllowedOrigins.empty()) urls.allowedOrigins = options.centrifugoAllowedOrigins;
    return urls;
}

// Each random byte picks one of 62 characters by remainder, so n bytes give exactly n characters.
Result<std::string> GenAlnum(int n) {
    if (n < 1) return Fail("alnum length must be positive");
    auto bytes = RandomBytes(static_cast<std::size_t>(n));
    if (!bytes) return Fail(bytes.error().Wrap("generate secret"));
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    for (const char c : *bytes) out.push_back(kAlphabet[static_cast<unsigned char>(c) % 62]);
    return out;
}

// n counts random bytes before encoding, not characters of the returned text.
Result<std::string> GenB64(int n) {
    if (n < 1) return Fail("base64 byte length must be positive");
    auto bytes = RandomBytes(static_cast<std::size_t>(n));
    if (!bytes) return Fail(bytes.error().Wrap("generate secret"));
    return Base64Encode(*bytes);
}

Status SetEnvWords(const std::string& path, const std::vector<std::string>& words,
                   const std::function<Status(const std::string& key, const std::string& value)>& applied) {
    // A .env that is (or links to) a device or a FIFO is refused here, before anything is written.
    auto before = ReadRegularFile(path);
    if (!before && before.error().code() != std::errc::no_such_file_or_directory) return Fail(before.error());
    // The whole prior content is saved to .env.bak once, before any word is applied.
    if (before) {
        const std::string backup = path + ".bak";
        if (auto saved = WriteFileAtomic(backup, *before, 0600); !saved)
            return Fail(saved.error().Wrap("backup " + backup));
    }
    for (const std::string& word : words) {
        const auto equals = word.find('=');
        // "FOO" and "=x" are rejected, while "FOO=" sets an empty value. Words before a bad one
        // stay applied, and applied runs after each successful write.
        if (equals == std::string::npos || equals == 0) return Fail("expected key=value, got " + GoQuote(word));
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        if (auto written = UpsertEnv(path, key, value); !written) return written;
        if (auto shown = applied(key, value); !shown) return shown;
    }
    return {};
}

}  // namespace kel::platform
