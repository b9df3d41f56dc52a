#include <gtest/gtest.h>

#include <random>

#include "agent/utf8_carry.hpp"

namespace kel::agent {
namespace {

TEST(Utf8Carry, HoldsBackOnlyIncompleteCharacters) {
    const std::vector<std::pair<std::string, std::size_t>> tails = {
        {"abc", 0},  {"\xd0", 1}, {"a\xd0\x9f", 0}, {"\xe2\x82", 2}, {"\xe2", 1},     {"\xf0\x9f\x98", 3},
        {"\xff", 0}, {"\x80", 0}, {"\xe0\x80", 0},  {"\xed\xa0", 0}, {"\xf4\x90", 0}, {"\xc0", 0},
    };
    for (const auto& [text, held] : tails) EXPECT_EQ(IncompleteTailLength(text), held) << testing::PrintToString(text);

    Utf8Carry carry;
    EXPECT_EQ(carry.Take("\xd0"), "");
    EXPECT_EQ(carry.Take("\x9f\xd1"), "\xd0\x9f");
    EXPECT_EQ(carry.Take("\x80!"), "\xd1\x80!");
    EXPECT_EQ(carry.Take("\xff\xe2\x82"), "\xff");
    EXPECT_EQ(carry.Flush(), "\xe2\x82");
}

TEST(Utf8Carry, CyrillicSplitAnywhereArrivesWhole) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "Привет, мир! Ёжик 😀 ";
    std::mt19937 random(42);
    Utf8Carry carry;
    std::string received;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t size = 1 + random() % 2048;
        const std::string sent(carry.Take(std::string_view(text).substr(at, size)));
        EXPECT_EQ(IncompleteTailLength(sent), 0u);
        received += sent;
        at += size;
    }
    received += carry.Flush();
    EXPECT_EQ(received, text);
}

}  // namespace
}  // namespace kel::agent
