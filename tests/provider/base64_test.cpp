/*
 * Checks base64 by encoding and decoding strings of different lengths, comparing exact encoded
 * text, and confirming that malformed input gives no decoded value.
 */
#include "provider/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Base64, RoundTripsEveryPaddingLength) {
    // The last string states its length because it holds a zero byte, where construction from a
    // plain literal would stop.
    for (std::string s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\x01\xff\x00z", 4)}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(provider::base64::decode(provider::base64::encode(s)), s);
    }
    EXPECT_EQ(provider::base64::encode("user=a"), "dXNlcj1h");
}

TEST(Base64, RejectsTextOutsideTheAlphabetOrPadding) {
    for (const char* bad : {"abc", "ab=c", "a!bc", "=abc", "ab==abcd", "ab c"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(provider::base64::decode(bad));
    }
}

TEST(Base64, UrlFormUsesDashAndUnderscoreWithoutPadding) {
    // 0xfb 0xff encodes as "+/8=" in the standard alphabet.
    EXPECT_EQ(provider::base64::encode(std::string("\xfb\xff", 2)), "+/8=");
    EXPECT_EQ(provider::base64::encode_url(std::string("\xfb\xff", 2)), "-_8");
}

}  // namespace
