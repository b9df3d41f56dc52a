/*
 * Replaces the install's secrets wherever they may have been copied into collected text.
 * SecretForms expands each secret into its encodings, FormMatcher finds one encoding with optional
 * case-folding of hexadecimal digits, and StreamRedactor chains one pass per form so chunks flow
 * through each pass in turn. ScrubFile first reads a file once to learn whether any form occurs,
 * and only then seeks back and rewrites it through the redactor, both reads going in chunks of
 * kChunk bytes.
 */
#include "platform/redact.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "platform/env_file.hpp"

namespace kel::platform {

namespace {

constexpr std::size_t kChunk = 1 << 20;

// The match found from the offset is turned back into an index into the whole text; a start at or
// past the end finds nothing.
std::size_t FindIn(std::string_view text, std::string_view needle, std::size_t from) {
    if (from >= text.size()) return std::string_view::npos;
    const void* at = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return at == nullptr ? std::string_view::npos
                         : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

// Whether any form occurs in the file, read once with a carry between chunks.
Result<bool> ContainsSecret(int fd, const std::string& path, const std::vector<SecretForm>& forms) {
    std::vector<FormMatcher> matchers;
    std::size_t longest = 0;
    for (const SecretForm& form : forms) {
        if (form.text.empty()) continue;
        matchers.emplace_back(form);
        longest = std::max(longest, form.text.size());
    }
    if (longest == 0) return false;
    std::string window;
    bool found = false;
    auto read = ReadChunks(fd, path, kChunk, [&](std::string_view chunk) -> Status {
        if (found) return {};
        window.append(chunk);
        found = std::any_of(matchers.begin(), matchers.end(), [&](const FormMatcher& matcher) {
            return matcher.Find(window, 0) != std::string_view::npos;
        });
        // Only the last longest-1 bytes are kept: a whole form in the window has already been
        // found, and one straddling the boundary is completed by the next chunk. With forms up to
        // 10 bytes, a 1 MiB window shrinks to its final 9 bytes.
        if (window.size() >= longest) window.erase(0, window.size() - (longest - 1));
        return {};
    });
    if (!read) return Fail(read.error());
    return found;
}

constexpr std::size_t kShortestSecret = 6;

// The value as Compose reads it from a .env line's right-hand side: a quoted value ends
// at its closing quote and what follows (a comment) is dropped; inside double quotes a
// backslash escapes the next character. An unquoted value's " #" comment is dropped.
std::string ComposeValue(const std::string& raw) {
    // For example "ab\"c" # note gives ab"c, 'a\b' keeps its backslash, and abc # note gives abc.
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
        const char quote = raw.front();
        std::string value;
        for (std::size_t i = 1; i < raw.size(); ++i) {
            if (raw[i] == quote) return value;
            if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
            value += raw[i];
        }
        return raw;  // no closing quote: taken as it stands
    }
    if (const auto comment = raw.find(" #"); comment != std::string::npos) return TrimSpace(raw.substr(0, comment));
    return raw;
}

std::string JsonEscaped(const std::string& value) {
    const std::string quoted = JsonQuote(value);
    return quoted.substr(1, quoted.size() - 2);
}

// Every character outside ASCII as a "\uXXXX" escape (a surrogate pair above U+FFFF), as
// JSON writers that keep to ASCII write it.
std::string AsciiJsonEscaped(const std::string& value) {
    const std::string escaped = JsonEscaped(value);  // valid UTF-8: invalid bytes became \ufffd
    std::string out;
    const auto unit = [&](char32_t code) { out += fmt::format("\\u{:04x}", static_cast<unsigned>(code)); };
    for (std::size_t i = 0; i < escaped.size();) {
        const utf8::Rune rune = utf8::Decode(escaped, i);
        if (rune.value < 0x80) {
            out += escaped[i];
        } else if (rune.value >= 0x10000) {
            unit(0xD800 + ((rune.value - 0x10000) >> 10));
            unit(0xDC00 + ((rune.value - 0x10000) & 0x3FF));
        } else {
            unit(rune.value);
        }
        i += rune.size;
    }
    return out;
}

// Percent-encoding of everything but the unreserved characters, a space written as given.
std::string UrlEncoded(const std::string& value, std::string_view space) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            encoded.append(space);
        } else {
            // Upper-case hex digits, e.g. "/" becomes %2F; lower-case spellings are caught by
            // HexCase::InEscapes.
            encoded.append({'%', kHex[c >> 4], kHex[c & 15]});
        }
    }
    return encoded;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that itself holds the quote, as
    // '"'"' does, is not rescanned: "a'b" with "''" gives "a''b".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A backslash before each character a POSIX shell treats specially (`\!`, `\$`, `\ `).
std::string ShellBackslashed(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (std::string_view(" !\"#$&'()*;<>?[\\]^`{|}~").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string HtmlEscaped(const std::string& value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Base64Url(std::string text) {
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

std::string WithoutPadding(std::string text) {
    while (text.ends_with('=')) text.pop_back();
    return text;
}

bool IsHexLetter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || IsHexLetter(c); }

// The positions of a form whose case is free: hexadecimal letters of its escapes, or all.
std::vector<bool> FreeCasePositions(const SecretForm& form) {
    const std::string& text = form.text;
    std::vector<bool> folded(text.size(), false);
    if (form.hexCase == HexCase::Everywhere) {
        for (std::size_t i = 0; i < text.size(); ++i) folded[i] = IsHexLetter(text[i]);
        return folded;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t digits = 0;
        if (text[i] == '%') digits = 2;
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u') digits = 4;
        const std::size_t first = text[i] == '%' ? i + 1 : i + 2;
        if (digits == 0 || first + digits > text.size()) continue;
        if (!std::all_of(text.begin() + first, text.begin() + first + digits, IsHexDigit)) continue;
        for (std::size_t k = first; k < first + digits; ++k) folded[k] = IsHexLetter(text[k]);
    }
    return folded;
}

}  // namespace

// Free letters are lower-cased in the needle and MatchesAt lower-cases the text at the same
// positions; with no free letter the form is searched literally. The anchor is the longest run
// without a free letter, the earliest on a tie: in "ab%2fcdef" both "ab%2" and "cdef" are four
// long, so the anchor is "ab%2" at 0.
FormMatcher::FormMatcher(const SecretForm& form) : needle_(form.text) {
    if (form.hexCase == HexCase::Exact) return;
    folded_ = FreeCasePositions(form);
    if (std::none_of(folded_.begin(), folded_.end(), [](bool free) { return free; })) {
        folded_.clear();
        return;
    }
    for (std::size_t i = 0; i < needle_.size(); ++i) {
        if (folded_[i]) needle_[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(needle_[i])));
    }
    for (std::size_t start = 0; start < needle_.size();) {
        std::size_t end = start;
        while (end < needle_.size() && !folded_[end]) ++end;
        if (end - start > anchorLength_) {
            anchorStart_ = start;
            anchorLength_ = end - start;
        }
        start = end + 1;
    }
}

bool FormMatcher::MatchesAt(std::string_view text, std::size_t at) const {
    if (at + needle_.size() > text.size()) return false;
    for (std::size_t i = 0; i < needle_.size(); ++i) {
        const char c =
            folded_[i] ? static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + i]))) : text[at + i];
        if (c != needle_[i]) return false;
    }
    return true;
}

// Three ways: a literal search for exact forms, a comparison at every position when all characters
// are free, and otherwise an anchor search.
std::size_t FormMatcher::Find(std::string_view text, std::size_t from) const {
    if (folded_.empty()) return FindIn(text, needle_, from);
    if (anchorLength_ == 0) {
        for (std::size_t at = from; at + needle_.size() <= text.size(); ++at) {
            if (MatchesAt(text, at)) return at;
        }
        return std::string_view::npos;
    }
    // The fixed run is found the fast way; only where it occurs is the whole form compared.
    const std::string_view anchor = std::string_view(needle_).substr(anchorStart_, anchorLength_);
    // Searching from from + anchorStart_ keeps each implied start at or after from; the next
    // search begins one byte on, so overlapping candidates are tried.
    for (std::size_t hit = FindIn(text, anchor, from + anchorStart_); hit != std::string_view::npos;
         hit = FindIn(text, anchor, hit + 1)) {
        if (MatchesAt(text, hit - anchorStart_)) return hit - anchorStart_;
    }
    return std::string_view::npos;
}

std::vector<SecretForm> SecretForms(const std::vector<std::string>& secrets) {
    std::vector<SecretForm> forms;
    // Too-short forms are dropped; a repeated text keeps one entry with the looser hex-case rule,
    // the enum running from Exact to Everywhere.
    const auto add = [&](const std::string& text, HexCase hexCase = HexCase::Exact) {
        if (text.size() < kShortestSecret) return;
        const auto same = std::find_if(forms.begin(), forms.end(), [&](const SecretForm& f) { return f.text == text; });
        if (same == forms.end()) {
            forms.emplace_back(text, hexCase);
        } else {
            same->hexCase = std::max(same->hexCase, hexCase);
        }
    };
    for (const std::string& secret : secrets) {
        for (const std::string& base : {secret, ComposeValue(secret)}) {
            add(base);
            add(JsonEscaped(base), HexCase::InEscapes);
            add(AsciiJsonEscaped(base), HexCase::InEscapes);
            add(UrlEncoded(base, "%20"), HexCase::InEscapes);
            add(UrlEncoded(base, "+"), HexCase::InEscapes);
            const std::string base64 = Base64Encode(base);
            for (const std::string& form : {base64, Base64Url(base64)}) {
                add(form);
                add(WithoutPadding(form));
            }
            add(HexEncode(base), HexCase::Everywhere);
            add(ShellBackslashed(base));
            add(ReplaceAll(base, "'", "'\"'\"'"));
            add(ReplaceAll(base, "'", "'\\''"));
            add(ReplaceAll(base, "'", "''"));
            add(HtmlEscaped(base));
        }
    }
    // A longer form that holds a shorter one is replaced whole.
    std::stable_sort(forms.begin(), forms.end(),
                     [](const SecretForm& a, const SecretForm& b) { return a.text.size() > b.text.size(); });
    return forms;
}

std::vector<std::string> EnvSecretValues(const std::string& dir) {
    std::vector<std::string> values;
    auto pairs = EnvReadAll(EnvPath(dir));
    // An unreadable or missing .env yields no values, so nothing is redacted.
    if (!pairs) return values;
    for (const auto& pair : *pairs) {
        if (!IsSecretKey(pair.key) || pair.value.size() < kShortestSecret) continue;
        if (std::find(values.begin(), values.end(), pair.value) == values.end()) values.push_back(pair.value);
    }
    return values;
}

StreamRedactor::StreamRedactor(const std::vector<SecretForm>& forms) {
    for (const SecretForm& form : forms) {
        // Passes run in the order given; with SecretForms' ordering the longest form is replaced
        // first.
        if (!form.text.empty()) passes_.push_back({FormMatcher(form), {}});
    }
}

void StreamRedactor::Feed(std::string_view chunk, std::string& out) { FeedFrom(0, chunk, out); }

// Each pass works on the output of the one before, as whole-text replacement one secret
// after the other would.
void StreamRedactor::FeedFrom(std::size_t index, std::string_view chunk, std::string& out) {
    if (index == passes_.size()) {
        out.append(chunk);
        return;
    }
    Pass& pass = passes_[index];
    pass.pending.append(chunk);
    std::string scrubbed;
    std::size_t start = 0;
    // With form "secret1", held "xxsecr" and chunk "et1yy", the loop yields "xxREDACTED" and "yy"
    // stays held.
    for (std::size_t at; (at = pass.form.Find(pass.pending, start)) != std::string_view::npos;) {
        scrubbed.append(pass.pending, start, at - start).append(kRedacted);
        start = at + pass.form.size();
    }
    // What could still be the start of a form waits for the next chunk.
    const std::size_t keep = std::min(pass.pending.size() - start, pass.form.size() - 1);
    scrubbed.append(pass.pending, start, pass.pending.size() - start - keep);
    pass.pending.erase(0, pass.pending.size() - keep);
    // This pass's output is the next pass's input, so later forms are searched in text already
    // redacted.
    FeedFrom(index + 1, scrubbed, out);
}

void StreamRedactor::Finish(std::string& out) {
    // Drained in ascending order: flushing pass i feeds pass i+1's held text, which the next
    // iteration drains, so nothing stays held.
    for (std::size_t index = 0; index < passes_.size(); ++index) {
        std::string rest;
        rest.swap(passes_[index].pending);
        FeedFrom(index + 1, rest, out);
    }
}

std::string RedactBytes(std::string_view bytes, const std::vector<SecretForm>& forms) {
    StreamRedactor redactor(forms);
    std::string out;
    redactor.Feed(bytes, out);
    redactor.Finish(out);
    return out;
}

Result<bool> ScrubFile(const std::string& path, const std::vector<SecretForm>& forms) {
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return Fail(Error::FromErrno(errno, "open", path));
    auto found = ContainsSecret(in.get(), path, forms);
    // No form found, or the scan failed: the file is left untouched and that result returned.
    if (!found || !*found) return found;
    // The scan moved the file offset, so the rewrite must start again from byte zero.
    if (::lseek(in.get(), 0, SEEK_SET) != 0) return Fail(Error::FromErrno(errno, "seek", path));

    const auto scrubbed = ReplaceFile(path, 0644, [&](int fd) -> Status {
        StreamRedactor redactor(forms);
        std::string out;
        // Each chunk's output is written and cleared at once, keeping memory to one chunk plus the
        // held tails.
        const auto flush = [&]() -> Status {
            const int err = WriteAll(fd, out);
            out.clear();
            if (err != 0) return Fail(Error::FromErrno(err, "write", path));
            return {};
        };
        auto read = ReadChunks(in.get(), path, kChunk, [&](std::string_view chunk) {
            redactor.Feed(chunk, out);
            return flush();
        });
        if (!read) return Fail(read.error());
        // Finish releases the held-back tails, which would otherwise be missing from the end of
        // the file.
        redactor.Finish(out);
        return flush();
    });
    if (!scrubbed) return Fail(scrubbed.error());
    return true;
}

}  // namespace kel::platform
