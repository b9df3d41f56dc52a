// The decoding half of frames.hpp (ParseFrame, ParseLargeFrame); frames.cpp builds the
// frames kel sends.
#include <optional>
#include <string_view>
#include <vector>

#include "agent/frames.hpp"

namespace kel::agent {

namespace {

// Below this a frame is parsed the ordinary way; above it, the copies the general parser
// makes of a long string (its token buffer and the value built from it) would cost
// several times the frame's size.
constexpr std::size_t kLargeFrameBytes = 1 << 20;

struct Member {
    std::size_t keyBegin = 0, keyEnd = 0;      // the key with its quotes
    std::size_t valueBegin = 0, valueEnd = 0;  // inside the quotes, when the value is a string
    bool isString = false;
};

// Finds the members of a top-level object without validating what lies between them:
// whatever is not the one long string is checked by the general parser afterwards.
class MemberScanner {
public:
    explicit MemberScanner(std::string_view text) : text_(text) {}

    bool Scan(std::vector<Member>& members) {
        SkipSpace();
        if (!Take('{')) return false;
        SkipSpace();
        if (Take('}')) return true;
        for (;;) {
            Member member;
            member.keyBegin = at_;
            if (!SkipString()) return false;
            member.keyEnd = at_;
            SkipSpace();
            if (!Take(':')) return false;
            SkipSpace();
            if (Peek() == '"') {
                member.isString = true;
                member.valueBegin = at_ + 1;
                if (!SkipString()) return false;
                member.valueEnd = at_ - 1;
            } else if (!SkipOther()) {
                return false;
            }
            members.push_back(member);
            SkipSpace();
            if (Take('}')) return true;
            if (!Take(',')) return false;
            SkipSpace();
        }
    }

private:
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool Take(char c) {
        if (Peek() != c || at_ >= text_.size()) return false;
        ++at_;
        return true;
    }
    void SkipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    bool SkipString() {
        if (!Take('"')) return false;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c == '\\') ++at_;
        }
        return false;
    }
    // A number, literal, object or array: up to the comma or brace that ends it.
    bool SkipOther() {
        int depth = 0;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"') {
                if (!SkipString()) return false;
                continue;
            }
            if (depth == 0 && (c == ',' || c == '}')) return true;
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') --depth;
            ++at_;
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes a JSON string's inside stands for, written to `out` (when given) and counted.
// Only printable ASCII and escapes that stay ASCII are taken (all a Base64 payload can
// hold); anything else gives nothing, and the caller parses the frame the general way.
// Each escape is longer than what it stands for, so `out` may trail `raw` in one buffer.
std::optional<std::size_t> Unescape(std::string_view raw, char* out) {
    std::size_t count = 0;
    const auto put = [&](char c) {
        if (out) out[count] = c;
        ++count;
    };
    for (std::size_t in = 0; in < raw.size();) {
        const unsigned char c = static_cast<unsigned char>(raw[in]);
        if (c < 0x20 || c > 0x7e) return std::nullopt;
        if (c != '\\') {
            put(static_cast<char>(c));
            ++in;
            continue;
        }
        if (in + 1 >= raw.size()) return std::nullopt;
        const char escape = raw[in + 1];
        in += 2;
        switch (escape) {
            case '"':
            case '\\':
            case '/': put(escape); break;
            case 'b': put('\b'); break;
            case 'f': put('\f'); break;
            case 'n': put('\n'); break;
            case 'r': put('\r'); break;
            case 't': put('\t'); break;
            case 'u': {
                if (in + 4 > raw.size()) return std::nullopt;
                int code = 0;
                for (std::size_t i = 0; i < 4; ++i) {
                    const int digit = HexDigit(raw[in + i]);
                    if (digit < 0) return std::nullopt;
                    code = code * 16 + digit;
                }
                if (code > 0x7f) return std::nullopt;
                put(static_cast<char>(code));
                in += 4;
                break;
            }
            default: return std::nullopt;
        }
    }
    return count;
}

Frame ParseGeneral(const std::string& text) { return Frame::parse(text, nullptr, false); }

}  // namespace

Frame ParseFrame(std::string text) {
    if (text.size() < kLargeFrameBytes) return ParseGeneral(text);
    return ParseLargeFrame(std::move(text));
}

Frame ParseLargeFrame(std::string text) {
    std::vector<Member> members;
    if (!MemberScanner(text).Scan(members)) return ParseGeneral(text);
    const Member* longest = nullptr;
    for (const Member& member : members) {
        if (member.isString &&
            (!longest || member.valueEnd - member.valueBegin > longest->valueEnd - longest->valueBegin)) {
            longest = &member;
        }
    }
    if (!longest) return ParseGeneral(text);

    const auto keyOf = [&](const Member& member) -> std::optional<std::string> {
        const Frame key = Frame::parse(text.substr(member.keyBegin, member.keyEnd - member.keyBegin), nullptr, false);
        if (!key.is_string()) return std::nullopt;
        return key.get<std::string>();
    };
    const auto key = keyOf(*longest);
    if (!key) return ParseGeneral(text);
    for (const Member& member : members) {
        // A repeated key: let the general parser decide which one counts.
        if (&member != longest && keyOf(member) == key) return ParseGeneral(text);
    }
    const std::string_view raw =
        std::string_view(text).substr(longest->valueBegin, longest->valueEnd - longest->valueBegin);
    if (!Unescape(raw, nullptr)) return ParseGeneral(text);

    // Everything but the long string, parsed (and validated) the ordinary way.
    std::string rest = text.substr(0, longest->valueBegin);
    rest.append(text, longest->valueEnd);
    Frame frame = ParseGeneral(rest);
    if (!frame.is_object()) return frame;
    text.resize(*Unescape(raw, text.data()));
    (*frame.find(*key)) = std::move(text);
    return frame;
}

}  // namespace kel::agent
