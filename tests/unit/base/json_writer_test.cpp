/*
 * Tests JsonQuote, JsonNumber and JsonWriter. Fixed tables pin the escaping of special and invalid
 * bytes and the form chosen for each number. A randomized test compares JsonNumber on 200000 draws
 * with the standard library's shortest round-trip digits laid out the same way. Two writers show
 * indented and compact output.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>

#include "base/json_writer.hpp"

namespace kel {
namespace {

struct JsonQuoteCase {
    std::string input;
    std::string want;
};

TEST(JsonQuote, EscapesLikeTheFilesExpect) {
    const std::vector<JsonQuoteCase> cases = {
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

// The standard library's shortest round-trip form, laid out the same way: what JsonNumber
// must agree with for every double.
std::string ShortestByStandardLibrary(double value) {
    char buffer[64];
    const double magnitude = std::fabs(value);
    // These are JsonNumber's switch points: 1e-6 itself stays fixed, and 1e21 is the first value
    // in exponent form.
    const bool scientific = magnitude < 1e-6 || magnitude >= 1e21;
    // Without a precision argument, to_chars gives the shortest digits that read back to the same
    // double, in the requested format.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      scientific ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    const std::size_t n = text.size();
    // to_chars pads a negative exponent to two digits, as in 1e-07; erasing the zero gives 1e-7.
    // Positive exponents here are at least 21, so they never carry a padding zero.
    if (scientific && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
    return text;
}

TEST(JsonNumber, AgreesWithTheStandardLibraryOnRandomDoubles) {
    std::mt19937_64 random(20261217);
    std::uniform_int_distribution<int> exponent(-320, 308);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    for (int i = 0; i < 200000; ++i) {
        // Every decade, both signs, and the bit patterns between them.
        double value = mantissa(random) * std::pow(10.0, exponent(random));
        if (i % 2 == 1) value = -value;
        if (i % 3 == 0)
            value = std::bit_cast<double>((random() & ~(uint64_t{0x7ff} << 52)) | ((random() % 0x7fe) << 52));
        if (value == 0 || !std::isfinite(value)) continue;
        // The message prints the bit pattern, so a failing double can be rebuilt exactly.
        ASSERT_EQ(JsonNumber(value), ShortestByStandardLibrary(value)) << std::bit_cast<uint64_t>(value);
    }
}

TEST(JsonWriter, IndentedDocument) {
    JsonWriter out(2);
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

}  // namespace
}  // namespace kel
