#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// Scrubbing the install's secret values out of what leaves the host.
namespace kel::platform {

inline constexpr std::string_view kRedacted = "REDACTED";

// Values of the `.env`'s secret keys that are at least 6 bytes long, once each, in file order.
std::vector<std::string> EnvSecretValues(const std::string& dir);

// Every form each secret can take in what is collected, at least 6 bytes long, each once,
// longest first: as the .env holds it and as Compose reads it (a quoted value up to its
// closing quote; an unquoted value's " #" comment removed), and each of those JSON-escaped
// (as `docker inspect` writes it, also with every non-ASCII character as "\uXXXX", in lower-
// and upper-case hexadecimal), URL-encoded (upper- and lower-case escapes), in Base64
// (standard and URL-safe, with and without padding), in hexadecimal (lower and upper case),
// shell-escaped (backslashes, or a single quote as '"'"' or '\''), with YAML's doubled single
// quote and as HTML entities. Escapes that mix upper and lower case in one value, and a
// secret split across lines, are not found: the bundle's README says so.
std::vector<std::string> SecretForms(const std::vector<std::string>& secrets);

// Replaces every occurrence of each secret, one secret after the other, by "REDACTED".
std::string RedactBytes(std::string_view bytes, const std::vector<std::string>& secrets);

// The same replacement over a stream of chunks: a secret split across chunks is still
// found, and memory stays bounded by the chunk and secret sizes.
class StreamRedactor {
public:
    explicit StreamRedactor(const std::vector<std::string>& secrets);
    // Appends the scrubbed text that is final so far to `out`.
    void Feed(std::string_view chunk, std::string& out);
    // Appends what is still held back.
    void Finish(std::string& out);

private:
    struct Pass {
        std::string secret;
        std::string pending;  // the unscanned end, shorter than the secret
    };
    void FeedFrom(std::size_t pass, std::string_view chunk, std::string& out);
    std::vector<Pass> passes_;
};

// Rewrites the file (mode 0644) only when a secret occurs in it; true when it did.
Result<bool> ScrubFile(const std::string& path, const std::vector<std::string>& secrets);

}  // namespace kel::platform
