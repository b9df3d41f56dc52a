#include "runner/registry_fast_decode.hpp"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

namespace kel::runner {

namespace {

// Reads the registry in the shape kel writes it (any spacing between tokens): "version",
// then "instances" as null or a list of entries with their ten fields in kel's order, the
// settings' keys ascending, strings of ASCII with JSON's escapes (\uXXXX outside the
// surrogates). It gives up at the first byte outside that shape, and the general decoder
// decides. Read byte by byte instead of through a parser's events, it takes a registry of
// thousands of instances in about two thirds of the time.
class CanonicalScanner {
public:
    explicit CanonicalScanner(std::string_view text) : text_(text) {}

    std::optional<Registry> Scan() {
        Registry registry;
        if (!Expect('{') || !Key("version") || !Integer(registry.version) || !Expect(',') || !Key("instances")) {
            return std::nullopt;
        }
        if (!Null()) {
            if (!Expect('[')) return std::nullopt;
            registry.instances.reserve(EntriesAtMost());
            if (!Expect(']')) {
                do {
                    if (!Entry(registry.instances.emplace_back())) return std::nullopt;
                } while (Expect(','));
                if (!Expect(']')) return std::nullopt;
            }
        }
        if (!Expect('}')) return std::nullopt;
        SkipSpace();
        if (at_ != text_.size()) return std::nullopt;
        return registry;
    }

private:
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

    // `"name": "value",`
    bool Field(std::string_view name, std::string& into) { return Key(name) && String(into) && Expect(','); }

    bool Config(std::optional<Settings>& config) {
        if (Null()) return true;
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
        return true;
    }

    bool Null() {
        SkipSpace();
        if (text_.substr(at_, 4) != "null") return false;
        at_ += 4;
        return true;
    }

    // Takes `c` when it comes next (after any spacing).
    bool Expect(char c) {
        SkipSpace();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    void SkipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
            ++at_;
        }
    }

    // How many entries the rest holds at most, so their vector is allocated once.
    std::size_t EntriesAtMost() const {
        constexpr std::string_view kField = "\"instance_id\"";
        std::size_t count = 0;
        for (std::size_t at = text_.find(kField, at_); at != std::string_view::npos;
             at = text_.find(kField, at + kField.size())) {
            ++count;
        }
        return count;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string scratch_[3];  // the two times and the last key, their storage reused
};

}  // namespace

std::optional<Registry> DecodeRegistryFastPath(std::string_view text) { return CanonicalScanner(text).Scan(); }

}  // namespace kel::runner
