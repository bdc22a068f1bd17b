/*
 * Compares the keyed 64-bit hash with known results, so that a change to its rounds, byte order or
 * padding shows up at once.
 */
#include "core/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using core::siphash::hash13;

// The reference construction's key 00 01 .. 0f and messages 00 01 .. (n - 1).
TEST(SipHash13, ReferenceVectors) {
    // The key bytes are read as two little-endian words, so byte 00 ends up lowest in k0.
    const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    std::string msg;
    for (int i = 0; i < 64; ++i) msg.push_back(static_cast<char>(i));
    struct Case {
        std::size_t len;
        std::uint64_t expected;
    } cases[] = {
        {0, 0xabac0158050fc4dcULL},  {1, 0xc9f49bf37d57ca93ULL},  {2, 0x82cb9b024dc7d44dULL},
        {3, 0x8bf80ab8e7ddf7fbULL},  {4, 0xcf75576088d38328ULL},  {7, 0xd3927d989bb11140ULL},
        {8, 0x369095118d299a8eULL},  {9, 0x25a48eb36c063de4ULL},  {15, 0xd320d86d2a519956ULL},
        {16, 0xcc4fdd1a7d908b66ULL}, {17, 0x9cf2689063dbd80cULL}, {31, 0x2370dd1f8c21d1bcULL},
        {63, 0x9d199062b7bbb3a8ULL},
    };
    // The lengths 7, 8, 9 and 15, 16, 17 lie around the 8-byte words the hash consumes, where the
    // handling of the remainder changes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        EXPECT_EQ(hash13(k0, k1, std::string_view(msg).substr(0, c.len)), c.expected);
    }
}

TEST(SipHash13, ZeroKeys) {
    EXPECT_EQ(hash13(0, 0, "abc"), 13851880170939887858ULL);
    // The reference messages stop at byte 3F. This one ends in FF, which would spoil the word if a
    // signed char were widened with its sign.
    EXPECT_EQ(hash13(0, 0, std::string("1.2") + '\xff'), 0x92838bc18550835bULL);
}

}  // namespace
