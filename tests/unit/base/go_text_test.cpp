// The text forms shared by every file, frame and message the program writes.
#include <gtest/gtest.h>

#include <chrono>

#include "base/columns.hpp"
#include "base/duration.hpp"
#include "base/go_quote.hpp"
#include "base/json_writer.hpp"
#include "base/rfc3339.hpp"

namespace kel {
namespace {

// One input and the exact quoted text expected for it; the GoQuote and JsonQuote tables share this
// shape.
struct TextCase {
    std::string input;
    std::string want;
};

// Unlike JsonQuote below, GoQuote keeps valid printable UTF-8 and writes invalid bytes as \xNN
// instead of replacing them.
TEST(GoQuote, EscapesWhatIsNotPrintable) {
    const std::vector<TextCase> cases = {
        {"", R"("")"},
        {"shell-eedb1b0f", R"("shell-eedb1b0f")"},
        {"say \"hi\"\\", R"("say \"hi\"\\")"},
        {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
        {"\a\b\f\v", R"("\a\b\f\v")"},
        {std::string("nul\0x", 5), R"("nul\x00x")"},
        {"\x7f", R"("\x7f")"},
        {"Привет, мир", R"("Привет, мир")"},
        {"\xff\xfe", R"("\xff\xfe")"},
        {"\xd0", R"("\xd0")"},                    // a cut-off two-byte character
        {"\xc2\xa0", R"("\u00a0")"},              // no-break space
        {"\xe2\x80\x8b", R"("\u200b")"},          // zero-width space
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // tag character, invisible
        {"😀", R"("😀")"},
    };
    for (const auto& c : cases) EXPECT_EQ(GoQuote(c.input), c.want) << c.input;
}

TEST(JsonQuote, EscapesLikeTheFilesExpect) {
    const std::vector<TextCase> cases = {
        {"plain", R"("plain")"},
        {"a&b<c>d", R"("a\u0026b\u003cc\u003ed")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
        {"bad\xff\xc3", R"("bad\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is three bad bytes
        {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong slash
        {"Ёж", R"("Ёж")"},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.input), c.want) << c.input;
}

TEST(JsonNumber, ShortestFormThatReadsBack) {
    // Fixed digits are used from 1e-6 up to just below 1e21, and exponent form outside that range.
    // Exponents carry no leading zero (1e-7), and whole values lose any fraction (20.0 is 20).
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0"},
        {9.0, "9"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {0.1, "0.1"},
        {20.0, "20"},
        {0.3, "0.3"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1e-6, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e-10, "1.5e-10"},
        {123456.789, "123456.789"},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(JsonNumber(value), want) << value;
}

TEST(JsonWriter, IndentedDocument) {
    // The argument 2 indents each nesting level by two spaces and adds a space after each colon;
    // the default writer in CompactDocument emits neither.
    JsonWriter out(2);
    // The calls chain, and no call adds a comma, so the writer itself places the separators
    // between members and items.
    out.BeginObject()
        .Key("version")
        .Int(1)
        .Key("empty_list")
        .BeginArray()
        .EndArray()
        .Key("empty_map")
        .StringMap({})
        .Key("map")
        .StringMap({{"b", "2"}, {"a", "1"}})
        .Key("list")
        .BeginArray()
        .Number(1.5)
        .Bool(true)
        .Null()
        .EndArray()
        .EndObject();
    // StringMap sorts its keys, so b and a come out as a then b, and empty containers stay on one
    // line as [] and {}.
    EXPECT_EQ(out.Text(),
              "{\n"
              "  \"version\": 1,\n"
              "  \"empty_list\": [],\n"
              "  \"empty_map\": {},\n"
              "  \"map\": {\n"
              "    \"a\": \"1\",\n"
              "    \"b\": \"2\"\n"
              "  },\n"
              "  \"list\": [\n"
              "    1.5,\n"
              "    true,\n"
              "    null\n"
              "  ]\n"
              "}");
}

TEST(JsonWriter, CompactDocument) {
    JsonWriter out;
    out.BeginObject().Key("a").BeginArray().Int(1).Int(2).EndArray().Key("b").String("x").EndObject();
    EXPECT_EQ(out.Text(), R"({"a":[1,2],"b":"x"})");
}

TEST(RFC3339, FormatsWithTrimmedFractionAndOffset) {
    // The first field counts seconds from the Unix epoch and the third is an offset east of UTC.
    // The printed clock is UTC plus the offset, so 22:13:20 at +03:00 is 01:13:20 the next day.
    // The fraction drops trailing zeros, and a default-constructed WallTime prints as year 1, not
    // as the epoch.
    const std::vector<std::pair<WallTime, std::string>> cases = {
        {WallTime{0, 0, 0}, "1970-01-01T00:00:00Z"},
        {WallTime{1700000000, 500000000, 0}, "2023-11-14T22:13:20.5Z"},
        {WallTime{1700000000, 123456789, 3 * 3600}, "2023-11-15T01:13:20.123456789+03:00"},
        {WallTime{1700000000, 1000, -(5 * 3600 + 30 * 60)}, "2023-11-14T16:43:20.000001-05:30"},
        {WallTime{}, "0001-01-01T00:00:00Z"},
        {WallTime{951782400, 0, 0}, "2000-02-29T00:00:00Z"},
    };
    // Each case must also parse back to the identical WallTime, offset included, so formatting and
    // parsing are exact inverses on these values.
    for (const auto& [time, want] : cases) {
        EXPECT_EQ(FormatRFC3339Nano(time), want);
        EXPECT_EQ(ParseRFC3339(want), time) << want;
    }
    // FormatRFC3339UTC takes plain Unix seconds and prints no fraction.
    EXPECT_EQ(FormatRFC3339UTC(1700000000), "2023-11-14T22:13:20Z");
}

TEST(RFC3339, RefusesWhatIsNotATime) {
    // Each text lacks a required part or is out of range: a date only, no zone, month 13, February
    // 29 in a non-leap year, a dot with no digits, an offset without a colon, trailing text, and
    // hour 25.
    for (const char* text :
         {"", "2023-11-14", "2023-11-14T22:13:20", "2023-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
          "2023-11-14T22:13:20.Z", "2023-11-14T22:13:20+0300", "2023-11-14T22:13:20Zjunk", "2023-11-14T25:00:00Z"}) {
        EXPECT_FALSE(ParseRFC3339(text).has_value()) << text;
    }
}

TEST(RFC3339, NowRoundTrips) {
    // Whatever fraction and offset the current time carries must survive formatting and parsing
    // unchanged.
    const WallTime now = WallTimeNow();
    EXPECT_EQ(ParseRFC3339(FormatRFC3339Nano(now)), now);
}

TEST(AlignColumns, PadsEveryColumnButTheLast) {
    // Cells are split on tabs and padded to the widest cell of their column plus two spaces
    // ("longer" sets the first column to 8), and the last column is never padded.
    EXPECT_EQ(AlignColumns("A\tBB\tC\nlonger\tx\tlast cell\n"),
              "A       BB  C\n"
              "longer  x   last cell\n");
    // Widths count characters, so Cyrillic headers line up.
    EXPECT_EQ(AlignColumns("СЕРВИС\tСТАТУС\nab\tc"),
              "СЕРВИС  СТАТУС\n"
              "ab      c");
    // A single column has nothing to pad, so the text returns unchanged with its final newline.
    EXPECT_EQ(AlignColumns("only\n"), "only\n");
}

TEST(FormatDuration, ReportForms) {
    using namespace std::chrono;
    const std::vector<std::pair<nanoseconds, std::string>> cases = {
        {0ns, "0s"},
        {15ms, "15ms"},
        {1234ms, "1.234s"},
        {minutes(2) + 3456ms, "2m3.456s"},
        {hours(1) + seconds(5), "1h0m5s"},
        {1500ns, "1.5µs"},
        {999ns, "999ns"},
        {seconds(60), "1m0s"},
    };
    for (const auto& [duration, want] : cases) EXPECT_EQ(FormatDuration(duration), want);
}

}  // namespace
}  // namespace kel
