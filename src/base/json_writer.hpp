#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// Writes JSON text in the exact form the program's files and frames use:
// `<`, `>`, `&`, U+2028 and U+2029 escaped, invalid UTF-8 bytes as \ufffd,
// numbers in the shortest form that reads back the same, and either compact
// (indent 0) or one value per line indented by `indent` spaces.
class JsonWriter {
public:
    // `expectedSize`: room for the text to come, when the caller knows about how long it is.
    // `depth`: how many containers the text sits in, when it is to be placed inside a
    // larger document; its lines are indented to match.
    explicit JsonWriter(int indent = 0, std::size_t expectedSize = 0, std::size_t depth = 0)
        : indent_(indent), depth_(depth) {
        out_.reserve(expectedSize);
    }

    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view key);
    JsonWriter& String(std::string_view value);
    JsonWriter& Number(double value);
    JsonWriter& Int(std::int64_t value);
    JsonWriter& Unsigned(std::uint64_t value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    // An object of strings with keys in ascending byte order.
    JsonWriter& StringMap(const std::map<std::string, std::string>& values);

    const std::string& Text() const { return out_; }
    // The text, handed over; the writer is left empty.
    std::string TakeText() { return std::move(out_); }

private:
    void BeforeValue();
    void Newline(std::size_t depth);
    JsonWriter& Open(char bracket);
    JsonWriter& Close(char bracket);

    int indent_;
    std::size_t depth_;
    std::string out_;
    std::vector<std::size_t> counts_;  // elements written so far in each open container
    bool afterKey_ = false;
};

// A JSON string literal, quotes included.
std::string JsonQuote(std::string_view value);
// The same literal appended to `out`.
void AppendJsonQuoted(std::string& out, std::string_view value);
// The shortest text that reads back as the same double: 0, 9, 1.5, 1e-7, 1e+21.
std::string JsonNumber(double value);

}  // namespace kel
