/*
 * Checks the strict standard Base64 codec. Encoding pads with '='. Decoding skips CR LF but
 * rejects missing padding, characters outside the alphabet (including the URL-safe '-' and '_')
 * and '=' inside the text. The copying and the in-place decoders must restore arbitrary bytes
 * alike.
 */
#include <gtest/gtest.h>

#include "base/base64.hpp"

namespace kel {
namespace {

TEST(Base64, StrictStandardDecoding) {
    EXPECT_EQ(Base64Encode("hello"), "aGVsbG8=");
    EXPECT_EQ(*Base64Decode("aGVsbG8="), "hello");
    EXPECT_EQ(*Base64Decode("aGVs\r\nbG8="), "hello");
    EXPECT_EQ(*Base64Decode(""), "");
    for (const char* bad : {"aGVsbG8", "aGVsbG8*", "a===", "aGVs=G8=", "aGVsbG8-", "aGVsbG8_"}) {
        EXPECT_FALSE(Base64Decode(bad)) << bad;
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(*Base64Decode(Base64Encode(all)), all);
}

TEST(Base64, InPlaceDecodingMatchesCopyingDecoding) {
    std::string all;
    for (int i = 0; i < 3000; ++i) all.push_back(static_cast<char>(i * 7));
    std::string text = Base64Encode(all);
    // The line break after the first 76 characters must be skipped by the in-place decoder just as
    // the copying one skips it.
    text.insert(76, "\r\n");
    ASSERT_TRUE(Base64DecodeInPlace(text));
    EXPECT_EQ(text, all);
}

}  // namespace
}  // namespace kel
