/*
 * Produces JSON text. AppendJsonQuoted escapes strings, JsonNumber formats doubles, and JsonWriter
 * builds a document by appending to one string. The writer keeps one element count per open
 * container in counts_ and a flag for a key just written; every value goes through BeforeValue,
 * which adds the comma and line break. Callers must pair each Begin with its End and follow each
 * Key with exactly one value.
 */
#include "base/json_writer.hpp"

#include <array>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace kel {

namespace {
constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(code >> shift) & 0xF]);
}

// Bytes that stand for themselves inside a JSON string as kel writes it.
constexpr std::array<bool, 256> kPlainBytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return plain;
}();

}  // namespace

// Each loop turn copies one run of plain bytes with a single append, then handles one special byte
// or one multi-byte sequence.
void AppendJsonQuoted(std::string& out, std::string_view value) {
    out.push_back('"');
    for (std::size_t pos = 0; pos < value.size();) {
        // Terminal output is mostly plain text: copy each run of it at once.
        const std::size_t runStart = pos;
        while (pos < value.size() && kPlainBytes[static_cast<unsigned char>(value[pos])]) ++pos;
        out.append(value.substr(runStart, pos - runStart));
        if (pos == value.size()) break;

        const auto c = static_cast<unsigned char>(value[pos]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default: AppendUnicodeEscape(out, c); break;  // other controls and < > &
            }
            ++pos;
            continue;
        }
        // Bytes that do not decode become U+FFFD. Valid sequences are copied as they are, except
        // U+2028 and U+2029, which are escaped. Either way pos moves on by rune.size.
        const utf8::Rune rune = utf8::Decode(value, pos);
        if (!rune.valid) {
            out += "\\ufffd";
        } else if (rune.value == 0x2028 || rune.value == 0x2029) {
            AppendUnicodeEscape(out, rune.value);
        } else {
            out.append(value.substr(pos, rune.size));
        }
        pos += rune.size;
    }
    out.push_back('"');
}

std::string JsonQuote(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    AppendJsonQuoted(out, value);
    return out;
}

// The shortest digits that read back as the same double, fixed from 1e-6 up to 1e21 and
// scientific outside. fmt's Dragonbox gives the digits: std::to_chars gives the same, but
// its compiled form would link libm into every start-up.
std::string JsonNumber(double value) {
    // NaN and infinities have no JSON form and become null; both zeros print as "0".
    if (!std::isfinite(value)) return "null";
    if (value == 0) return "0";
    const double magnitude = std::fabs(value);
    // Dragonbox gives the shortest significand and a decimal exponent with magnitude = significand
    // x 10^exponent. For 1.5 that is 15 and -1, so count is 2 and point is 1, giving "1.5".
    const auto shortest = fmt::detail::dragonbox::to_decimal(magnitude);
    const std::string digits = std::to_string(shortest.significand);
    const int count = static_cast<int>(digits.size());
    std::string text = value < 0 ? "-" : "";
    // Scientific form: 1e-7 has significand 1 and exponent -7, giving "1e-7". 1.25e22 has 125 and
    // 20, so the exponent is 20 + 3 - 1 = 22, giving "1.25e+22".
    if (magnitude < 1e-6 || magnitude >= 1e21) {
        const int exponent = shortest.exponent + count - 1;
        text += digits.substr(0, 1);
        if (count > 1) text += "." + digits.substr(1);
        return text + (exponent < 0 ? "e-" : "e+") + std::to_string(std::abs(exponent));
    }
    const int point = count + shortest.exponent;  // digits before the decimal point
    if (shortest.exponent == 0) return text + digits;
    // Whole numbers print every digit of their exact value: 171884367909022208, not ...200.
    if (shortest.exponent > 0) return text + fmt::format("{:.0f}", magnitude);
    if (point > 0) {
        return text + digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
    // Values below 1 with leading zeros: 0.00015 has digits 15 and exponent -5, so point is -3,
    // giving "0." + "000" + "15".
    return text + "0." + std::string(static_cast<size_t>(-point), '0') + digits;
}

// Indents by indent_ spaces per level, counting the depth_ containers around the whole text plus
// depth; compact mode writes nothing at all.
void JsonWriter::Newline(std::size_t depth) {
    if (indent_ <= 0) return;
    out_.push_back('\n');
    out_.append((depth_ + depth) * static_cast<std::size_t>(indent_), ' ');
}

// A value after a key stays on the key's line with no comma. At top level nothing comes before a
// value. Otherwise a comma goes before every element but the first, then a line break at the
// container's depth.
void JsonWriter::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_.push_back(',');
    Newline(counts_.size());
}

JsonWriter& JsonWriter::Open(char bracket) {
    BeforeValue();
    out_.push_back(bracket);
    counts_.push_back(0);
    return *this;
}

// An empty container closes on its own line, "{}" rather than a bracket on a new line. A container
// must be open when this is called.
JsonWriter& JsonWriter::Close(char bracket) {
    const std::size_t written = counts_.back();
    counts_.pop_back();
    if (written > 0) Newline(counts_.size());
    out_.push_back(bracket);
    return *this;
}

JsonWriter& JsonWriter::BeginObject() { return Open('{'); }
JsonWriter& JsonWriter::EndObject() { return Close('}'); }
JsonWriter& JsonWriter::BeginArray() { return Open('['); }
JsonWriter& JsonWriter::EndArray() { return Close(']'); }

JsonWriter& JsonWriter::Key(std::string_view key) {
    BeforeValue();
    AppendJsonQuoted(out_, key);
    out_.push_back(':');
    // Indented mode writes "key": value; compact mode writes "key":value.
    if (indent_ > 0) out_.push_back(' ');
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
    BeforeValue();
    AppendJsonQuoted(out_, value);
    return *this;
}

JsonWriter& JsonWriter::Number(double value) {
    BeforeValue();
    out_ += JsonNumber(value);
    return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Unsigned(std::uint64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    out_ += "null";
    return *this;
}

// Keys come out in the map's iteration order.
JsonWriter& JsonWriter::StringMap(const std::map<std::string, std::string>& values) {
    BeginObject();
    for (const auto& [key, value] : values) Key(key).String(value);
    return EndObject();
}

}  // namespace kel
