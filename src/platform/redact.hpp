#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// Scrubbing the install's secret values out of what leaves the host.
namespace kel::platform {

inline constexpr std::string_view kRedacted = "REDACTED";

// How a form of a secret is matched: exactly, or with the case of its hexadecimal digits
// left free (in "%XX" and "\uXXXX" escapes, or everywhere in a hexadecimal form), so
// "%2f", "%2F" and "\u00E4" are found however each writer spells them.
enum class HexCase { Exact, InEscapes, Everywhere };

struct SecretForm {
    SecretForm(std::string text, HexCase hexCase = HexCase::Exact) : text(std::move(text)), hexCase(hexCase) {}
    SecretForm(const char* text) : SecretForm(std::string(text)) {}
    std::string text;
    HexCase hexCase;
    bool operator==(const SecretForm&) const = default;
};

// Values of the `.env`'s secret keys that are at least 6 bytes long, once each, in file order.
std::vector<std::string> EnvSecretValues(const std::string& dir);

// Every form each secret can take in what is collected, at least 6 bytes long, each once,
// longest first: as the .env holds it and as Compose reads it (a quoted value up to its
// closing quote; an unquoted value's " #" comment removed), and each of those JSON-escaped
// (as `docker inspect` writes it, also with every non-ASCII character as "\uXXXX"),
// URL-encoded, in Base64 (standard and URL-safe, with and without padding), in hexadecimal,
// shell-escaped (backslashes, or a single quote as '"'"' or '\''), with YAML's doubled single
// quote and as HTML entities; hexadecimal digits in any case. A secret split across lines
// is not found: the bundle's README says so.
std::vector<SecretForm> SecretForms(const std::vector<std::string>& secrets);

// Replaces every occurrence of each form, one form after the other, by "REDACTED".
std::string RedactBytes(std::string_view bytes, const std::vector<SecretForm>& forms);

// Finds one form in text.
class FormMatcher {
public:
    explicit FormMatcher(const SecretForm& form);
    std::size_t size() const { return needle_.size(); }
    // The first occurrence at or after `from`, or npos.
    std::size_t Find(std::string_view text, std::size_t from) const;

private:
    bool MatchesAt(std::string_view text, std::size_t at) const;
    std::string needle_;        // hexadecimal letters whose case is free are lower-case here
    std::vector<bool> folded_;  // empty for an exact form
    // The longest run of the form without a free letter: what is looked for first.
    std::size_t anchorStart_ = 0;
    std::size_t anchorLength_ = 0;
};

// The same replacement over a stream of chunks: a secret split across chunks is still
// found, and memory stays bounded by the chunk and secret sizes.
class StreamRedactor {
public:
    explicit StreamRedactor(const std::vector<SecretForm>& forms);
    // Appends the scrubbed text that is final so far to `out`.
    void Feed(std::string_view chunk, std::string& out);
    // Appends what is still held back.
    void Finish(std::string& out);

private:
    struct Pass {
        FormMatcher form;
        std::string pending;  // the unscanned end, shorter than the form
    };
    void FeedFrom(std::size_t pass, std::string_view chunk, std::string& out);
    std::vector<Pass> passes_;
};

// Rewrites the file (mode 0644) only when a form occurs in it; true when it did.
Result<bool> ScrubFile(const std::string& path, const std::vector<SecretForm>& forms);

}  // namespace kel::platform
