#include <gtest/gtest.h>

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
