#include "runner/registry_scanner.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace kel::runner {

namespace {

// Reads the registry in the shape kel writes it (any spacing between tokens): "version",
// then "instances" as null or a list of entries with their ten fields in kel's order, the
// settings' keys ascending, strings of ASCII with JSON's escapes (\uXXXX outside the
// surrogates). It gives up at the first byte outside that shape, and the general decoder
// decides. Read byte by byte instead of through a parser's events, it takes a registry of
// thousands of instances in about two thirds of the time. It also tells where each entry
// lies and whether the spacing is the one kel writes, so that one entry can be rewritten
// in place.
class CanonicalScanner {
public:
    explicit CanonicalScanner(std::string_view text, std::size_t at = 0) : text_(text), at_(at) {}

    // Walks the whole text. `sink` gives each entry its storage (`Next`) and learns where it
    // lay (`Placed`).
    template <class Sink>
    bool Scan(std::int64_t& version, Sink& sink) {
        if (!Expect('{') || !Key("version") || !Integer(version) || !Expect(',') || !Key("instances")) return false;
        if (!Null()) {
            if (!Expect('[')) return false;
            sink.Reserve(EntriesAtMost());
            if (!Expect(']')) {
                do {
                    SkipSpace();
                    const std::size_t begin = at_;
                    RegistryEntry& entry = sink.Next();
                    if (!Entry(entry)) return false;
                    sink.Placed(entry, begin, at_);
                } while (Expect(','));
                if (!Expect(']')) return false;
            }
        }
        if (!Expect('}')) return false;
        SkipSpace();
        return at_ == text_.size();
    }

    bool AtEnd() const { return at_ == text_.size(); }

    // Whether every space so far is the one EncodeRegistry writes there.
    bool LayoutAsWritten() const { return layoutAsWritten_; }

    bool Entry(RegistryEntry& entry) {
        std::string& installed = scratch_[0];
        std::string& updated = scratch_[1];
        if (!Expect('{') || !Field("instance_id", entry.instanceId) || !Field("plugin", entry.plugin) ||
            !Field("os", entry.os) || !Field("version", entry.version) || !Field("binary_path", entry.binaryPath) ||
            !Key("config") || !Config(entry.config) || !Expect(',') || !Field("state", entry.state) || !Key("pid") ||
            !Integer(entry.pid) || !Expect(',') || !Key("installed_at") || !String(installed) || !Expect(',') ||
            !Key("updated_at") || !String(updated) || !Expect('}')) {
            return false;
        }
        const auto installedAt = ParseRFC3339(installed);
        const auto updatedAt = ParseRFC3339(updated);
        if (!installedAt || !updatedAt) return false;
        entry.installedAt = *installedAt;
        entry.updatedAt = *updatedAt;
        return true;
    }

private:
    // `"name": "value",`
    bool Field(std::string_view name, std::string& into) { return Key(name) && String(into) && Expect(','); }

    bool Config(std::optional<Settings>& config) {
        if (Null()) {
            config.reset();
            return true;
        }
        if (!Expect('{')) return false;
        Settings& settings = config.emplace();
        if (Expect('}')) return true;
        do {
            std::string key, value;
            if (!String(key) || !Expect(':') || !String(value)) return false;
            // Ascending keys, as kel writes them: a repeated key is the general decoder's to settle.
            if (!settings.empty() && key <= settings.rbegin()->first) return false;
            settings.emplace_hint(settings.end(), std::move(key), std::move(value));
        } while (Expect(','));
        return Expect('}');
    }

    // `"name":`
    bool Key(std::string_view name) { return String(scratch_[2]) && scratch_[2] == name && Expect(':'); }

    // A string of ASCII bytes and escapes, decoded.
    bool String(std::string& into) {
        if (!Expect('"')) return false;
        into.clear();
        std::size_t run = at_;
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                into.append(text_.substr(run, at_ - run));
                ++at_;
                Took('"');
                return true;
            }
            if (c < 0x20 || c >= 0x80) return false;
            if (c != '\\') {
                ++at_;
                continue;
            }
            into.append(text_.substr(run, at_ - run));
            if (!Escape(into)) return false;
            run = at_;
        }
        return false;
    }

    // The escape at the cursor, appended as UTF-8.
    bool Escape(std::string& into) {
        if (at_ + 1 >= text_.size()) return false;
        const char kind = text_[at_ + 1];
        at_ += 2;
        switch (kind) {
            case '"': into.push_back('"'); return true;
            case '\\': into.push_back('\\'); return true;
            case '/': into.push_back('/'); return true;
            case 'b': into.push_back('\b'); return true;
            case 'f': into.push_back('\f'); return true;
            case 'n': into.push_back('\n'); return true;
            case 'r': into.push_back('\r'); return true;
            case 't': into.push_back('\t'); return true;
            case 'u': break;
            default: return false;
        }
        if (at_ + 4 > text_.size()) return false;
        unsigned code = 0;
        const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16);
        if (error != std::errc() || end != text_.data() + at_ + 4) return false;
        at_ += 4;
        if (code >= 0xD800 && code <= 0xDFFF) return false;  // pairs are the general decoder's
        if (code < 0x80) {
            into.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            into.push_back(static_cast<char>(0xC0 | (code >> 6)));
            into.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            into.push_back(static_cast<char>(0xE0 | (code >> 12)));
            into.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            into.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        return true;
    }

    // An integer without sign, fraction or exponent and without leading zeros, within int64.
    bool Integer(std::int64_t& into) {
        SkipSpace();
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        const std::size_t digits = at_ - start;
        if (digits == 0 || digits > 18 || (digits > 1 && text_[start] == '0')) return false;
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
        std::from_chars(text_.data() + start, text_.data() + at_, into);
        Took('0');
        return true;
    }

    bool Null() {
        SkipSpace();
        if (text_.substr(at_, 4) != "null") return false;
        at_ += 4;
        Took('l');
        return true;
    }

    // Takes `c` when it comes next (after any spacing).
    bool Expect(char c) {
        SkipSpace();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        Took(c);
        return true;
    }

    void Took(char token) {
        last_ = token;
        if (token == '{' || token == '[') ++depth_;
        if (token == '}' || token == ']') --depth_;
    }

    void SkipSpace() {
        if (at_ == spaceSkippedTo_) return;  // a token tried here before
        const std::size_t start = at_;
        while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
        spaceSkippedTo_ = at_;
        if (layoutAsWritten_) {
            layoutAsWritten_ = SpaceAsWritten(text_.substr(start, at_ - start), at_ < text_.size() ? text_[at_] : 0);
        }
    }

    // JsonWriter's spacing with the registry's indent before `next` (0: the end of the text):
    // a space after a colon, each member or element on its own line, nothing in an empty
    // container or before a comma or colon.
    bool SpaceAsWritten(std::string_view space, char next) const {
        if (last_ == 0 || next == 0) return space.empty();
        if (last_ == ':') return space == " ";
        const bool opened = last_ == '{' || last_ == '[';
        if (next == '}' || next == ']') return opened ? space.empty() : IsLineAt(space, depth_ - 1);
        if (opened || last_ == ',') return IsLineAt(space, depth_);
        return space.empty();
    }

    static bool IsLineAt(std::string_view space, int depth) {
        return depth >= 0 && space.size() == 1 + static_cast<std::size_t>(kRegistryIndent * depth) &&
               space[0] == '\n' && space.find_first_not_of(' ', 1) == std::string_view::npos;
    }

    // JSON's spacing between tokens.
    static bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

    // How many entries the rest holds at most, so their storage is allocated once: each
    // begins with a brace and its first key, and none is shorter than kShortestEntry (with
    // braces and keys inside settings, that bound keeps a crafted file from reserving more
    // than about twice its own size). What is reserved beyond the entries is never touched.
    std::size_t EntriesAtMost() const {
        constexpr std::string_view kFirstKey = "\"instance_id\"";
        // No spacing, empty strings, null settings, pid 0 and the shortest times.
        constexpr std::size_t kShortestEntry = 175;
        std::size_t count = 0;
        const char* const end = text_.data() + text_.size();
        for (const char* at = text_.data() + at_;
             (at = static_cast<const char*>(std::memchr(at, '{', static_cast<std::size_t>(end - at)))); ++at) {
            const char* key = at + 1;
            while (key < end && IsSpace(*key)) ++key;
            if (std::string_view(key, static_cast<std::size_t>(end - key)).starts_with(kFirstKey)) ++count;
        }
        return std::min(count, (text_.size() - at_) / kShortestEntry + 1);
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string scratch_[3];  // the two times and the last key, their storage reused
    // For the layout: the last token's last character, how many containers are open, and
    // where the last run of space ended.
    char last_ = 0;
    int depth_ = 0;
    std::size_t spaceSkippedTo_ = std::string_view::npos;
    bool layoutAsWritten_ = true;
};

// Entries decoded into the registry's list.
struct DecodeInto {
    Registry& registry;
    void Reserve(std::size_t count) { registry.instances.reserve(count); }
    RegistryEntry& Next() { return registry.instances.emplace_back(); }
    void Placed(const RegistryEntry&, std::size_t, std::size_t) {}
};

// Entries decoded one at a time into the same storage, only their places kept.
struct IndexInto {
    RegistryIndex& index;
    RegistryEntry scratch;
    void Reserve(std::size_t count) { index.entries.reserve(count); }
    RegistryEntry& Next() { return scratch; }
    void Placed(const RegistryEntry& entry, std::size_t begin, std::size_t end) {
        index.entries.push_back(EntryPlace{begin, end, entry.instanceId});
    }
};

}  // namespace

std::optional<Registry> DecodeRegistryFastPath(std::string_view text) {
    Registry registry;
    DecodeInto sink{registry};
    if (!CanonicalScanner(text).Scan(registry.version, sink)) return std::nullopt;
    return registry;
}

std::optional<RegistryIndex> IndexRegistry(std::string_view text) {
    RegistryIndex index;
    IndexInto sink{index, {}};
    std::int64_t version = 0;
    CanonicalScanner scanner(text);
    if (!scanner.Scan(version, sink)) return std::nullopt;
    index.writtenLayout = scanner.LayoutAsWritten();
    return index;
}

std::optional<RegistryEntry> DecodeEntryAt(std::string_view text, const EntryPlace& place) {
    RegistryEntry entry;
    if (place.begin > place.end || place.end > text.size()) return std::nullopt;
    CanonicalScanner scanner(text.substr(0, place.end), place.begin);
    if (!scanner.Entry(entry) || !scanner.AtEnd()) return std::nullopt;
    return entry;
}

}  // namespace kel::runner
