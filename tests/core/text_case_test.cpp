// ASCII case of core::text: only the 52 ASCII letters change, so protocol names,
// addresses and file names compare alike however they were typed, and no byte of a
// UTF-8 sequence is ever touched.

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"

namespace {

using core::text::ascii_iequals;
using core::text::ascii_istarts_with;
using core::text::ascii_lower;
using core::text::ascii_upper;

// Converts and compares whole strings. Upper and lower case of an ASCII letter differ by 0x20, and
// so do many pairs that are not letters, which is what the harder rows are about.
TEST(AsciiCase, LowerUpperAndCompare) {
    struct Case {
        const char* name;
        std::string a, b;
        std::string lower, upper;  // of `a`
        bool equal;
    };
    // The pairs @ and `, [ and {, 89 and A9, and C1 and E1 differ by exactly 0x20, so a comparison
    // that just ignored that bit would wrongly call them equal. The row with the NUL gives its
    // lengths, so that the byte after the NUL takes part.
    const Case cases[] = {
        {"empty", "", "", "", "", true},
        {"letters either way", "X-GM-Labels", "x-gm-LABELS", "x-gm-labels", "X-GM-LABELS", true},
        {"the edges of the alphabet", "AZaz", "azAZ", "azaz", "AZAZ", true},
        {"the neighbours of the letters", "@[`{", "`{@[", "@[`{", "@[`{", false},
        {"digits and punctuation stay", "Team.ICS-2024", "team.ics-2024", "team.ics-2024", "TEAM.ICS-2024", true},
        {"different lengths", "inbox", "inbox ", "inbox", "INBOX", false},
        {"one letter differs", "Bob@Example.com", "bob@example.org", "bob@example.com", "BOB@EXAMPLE.COM", false},
        {"UTF-8 stays as it is", "\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9",
         false},
        {"UTF-8 beside letters", "J\xC3\xBCrgen", "j\xC3\xBCRGEN", "j\xC3\xBCrgen", "J\xC3\xBCRGEN", true},
        {"a NUL inside", std::string("a\0B", 3), std::string("A\0b", 3), std::string("a\0b", 3), std::string("A\0B", 3),
         true},
        {"high bytes that are not letters", "\xC1\xE1", "\xE1\xC1", "\xC1\xE1", "\xC1\xE1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ascii_lower(c.a), c.lower);
        EXPECT_EQ(ascii_upper(c.a), c.upper);
        EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal);
        // The comparison must not depend on which side comes first.
        EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal);
        EXPECT_TRUE(ascii_iequals(c.a, c.lower));
        EXPECT_TRUE(ascii_iequals(c.upper, c.a));
    }
}

// An empty prefix matches everything here, even an empty text, and a prefix longer than the text
// is a plain no, so the length has to be checked before bytes are compared.
TEST(AsciiCase, StartsWithAndOneByteLowerLookAtLettersOnly) {
    struct Case {
        const char* name;
        std::string s, prefix;
        bool starts;
    };
    const Case cases[] = {
        {"empty prefix", "Re: lunch", "", true},
        {"both empty", "", "", true},
        {"the same case", "Re: lunch", "Re:", true},
        {"other case", "RE: lunch", "re:", true},
        {"mixed case either side", "fWd: notes", "FwD:", true},
        {"the whole text", "BODY[", "body[", true},
        {"prefix longer than the text", "Re", "Re:", false},
        {"a letter differs", "Ra: lunch", "re:", false},
        {"only at the start", "Lunch Re:", "re:", false},
        {"neighbours of the letters", "@[", "`{", false},
        {"UTF-8 stays as it is", "\xC3\x89t\xC3\xA9", "\xC3\xA9", false},
        {"UTF-8 beside letters", "J\xC3\xBCrgen", "j\xC3\xBC", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ascii_istarts_with(c.s, c.prefix), c.starts);
    }
    // One byte at a time: only A-Z change.
    for (int b = 0; b < 256; ++b) {
        // Where char is signed, values from 128 on turn negative. The expected value is therefore
        // chosen by the int b, not by c.
        const char c = static_cast<char>(b);
        // For A this is 65 + 32 = 97, which is a.
        const char want = b >= 'A' && b <= 'Z' ? static_cast<char>(b + ('a' - 'A')) : c;
        EXPECT_EQ(ascii_lower(c), want) << b;
    }
}

}  // namespace
