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

std::size_t FindIn(std::string_view text, std::string_view needle, std::size_t from) {
    if (from >= text.size()) return std::string_view::npos;
    const void* at = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return at == nullptr ? std::string_view::npos
                         : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

// Whether any secret occurs in the file, read once with a carry between chunks.
Result<bool> ContainsSecret(int fd, const std::string& path, const std::vector<std::string>& secrets) {
    std::size_t longest = 0;
    for (const auto& secret : secrets) longest = std::max(longest, secret.size());
    if (longest == 0) return false;
    std::string window;
    bool found = false;
    auto read = ReadChunks(fd, path, kChunk, [&](std::string_view chunk) -> Status {
        if (found) return {};
        window.append(chunk);
        found = std::any_of(secrets.begin(), secrets.end(), [&](const std::string& secret) {
            return FindIn(window, secret, 0) != std::string_view::npos;
        });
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

// Hexadecimal digits in the other case: "\u003c" and "%2F" as some writers spell them.
std::string WithHexCase(std::string text, bool upper, char escape) {
    for (std::size_t at = text.find(escape); at != std::string::npos; at = text.find(escape, at + 1)) {
        const std::size_t digits = escape == '%' ? 2 : (at + 1 < text.size() && text[at + 1] == 'u' ? 4 : 0);
        const std::size_t first = escape == '%' ? at + 1 : at + 2;
        for (std::size_t i = first; i < first + digits && i < text.size(); ++i) {
            text[i] = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(text[i]))
                                              : std::tolower(static_cast<unsigned char>(text[i])));
        }
    }
    return text;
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
            encoded.append({'%', kHex[c >> 4], kHex[c & 15]});
        }
    }
    return encoded;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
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

}  // namespace

std::vector<std::string> SecretForms(const std::vector<std::string>& secrets) {
    std::vector<std::string> forms;
    const auto add = [&](const std::string& form) {
        if (form.size() >= kShortestSecret && std::find(forms.begin(), forms.end(), form) == forms.end()) {
            forms.push_back(form);
        }
    };
    for (const std::string& secret : secrets) {
        for (const std::string& base : {secret, ComposeValue(secret)}) {
            add(base);
            for (const std::string& json : {JsonEscaped(base), AsciiJsonEscaped(base)}) {
                add(json);
                add(WithHexCase(json, true, '\\'));
            }
            for (const std::string_view space : {"%20", "+"}) {
                const std::string encoded = UrlEncoded(base, space);
                add(encoded);
                add(WithHexCase(encoded, false, '%'));
            }
            const std::string base64 = Base64Encode(base);
            for (const std::string& form : {base64, Base64Url(base64)}) {
                add(form);
                add(WithoutPadding(form));
            }
            add(HexEncode(base));
            add(ToUpper(HexEncode(base)));
            add(ShellBackslashed(base));
            add(ReplaceAll(base, "'", "'\"'\"'"));
            add(ReplaceAll(base, "'", "'\\''"));
            add(ReplaceAll(base, "'", "''"));
            add(HtmlEscaped(base));
        }
    }
    // A longer form that holds a shorter one is replaced whole.
    std::stable_sort(forms.begin(), forms.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return forms;
}

std::vector<std::string> EnvSecretValues(const std::string& dir) {
    std::vector<std::string> values;
    auto pairs = EnvReadAll(EnvPath(dir));
    if (!pairs) return values;
    for (const auto& pair : *pairs) {
        if (!IsSecretKey(pair.key) || pair.value.size() < kShortestSecret) continue;
        if (std::find(values.begin(), values.end(), pair.value) == values.end()) values.push_back(pair.value);
    }
    return values;
}

StreamRedactor::StreamRedactor(const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        if (!secret.empty()) passes_.push_back({secret, {}});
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
    for (std::size_t at; (at = FindIn(pass.pending, pass.secret, start)) != std::string_view::npos;) {
        scrubbed.append(pass.pending, start, at - start).append(kRedacted);
        start = at + pass.secret.size();
    }
    // What could still be the start of a secret waits for the next chunk.
    const std::size_t keep = std::min(pass.pending.size() - start, pass.secret.size() - 1);
    scrubbed.append(pass.pending, start, pass.pending.size() - start - keep);
    pass.pending.erase(0, pass.pending.size() - keep);
    FeedFrom(index + 1, scrubbed, out);
}

void StreamRedactor::Finish(std::string& out) {
    for (std::size_t index = 0; index < passes_.size(); ++index) {
        std::string rest;
        rest.swap(passes_[index].pending);
        FeedFrom(index + 1, rest, out);
    }
}

std::string RedactBytes(std::string_view bytes, const std::vector<std::string>& secrets) {
    StreamRedactor redactor(secrets);
    std::string out;
    redactor.Feed(bytes, out);
    redactor.Finish(out);
    return out;
}

Result<bool> ScrubFile(const std::string& path, const std::vector<std::string>& secrets) {
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return Fail(Error::FromErrno(errno, "open", path));
    auto found = ContainsSecret(in.get(), path, secrets);
    if (!found || !*found) return found;
    if (::lseek(in.get(), 0, SEEK_SET) != 0) return Fail(Error::FromErrno(errno, "seek", path));

    auto temp = CreateTempFile(DirName(path), ".scrub-");
    if (!temp) return Fail(temp.error());
    RemoveOnExit removeTemp(temp->path);
    StreamRedactor redactor(secrets);
    std::string out;
    const auto flush = [&]() -> Status {
        const int err = WriteAll(temp->fd.get(), out);
        out.clear();
        if (err != 0) return Fail(Error::FromErrno(err, "write", temp->path));
        return {};
    };
    auto read = ReadChunks(in.get(), path, kChunk, [&](std::string_view chunk) {
        redactor.Feed(chunk, out);
        return flush();
    });
    if (!read) return Fail(read.error());
    redactor.Finish(out);
    if (auto flushed = flush(); !flushed) return Fail(flushed.error());
    if (::fchmod(temp->fd.get(), 0644) != 0) return Fail(Error::FromErrno(errno, "chmod", temp->path));
    if (::rename(temp->path.c_str(), path.c_str()) != 0) return Fail(Error::FromErrno(errno, "rename", temp->path));
    return true;
}

}  // namespace kel::platform
