/*
 * Covers splitting a message body into new text and quoted history, and the text helpers for
 * cleaning, trimming, cutting and quoting UTF-8. The helpers share one concern: bytes that do not
 * form a valid character must come through unharmed and may not be mistaken for one that does. The
 * split is checked for its content and for pointing into the body it was given.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/quote.h"
#include "core/text.h"

using core::quote::split_quoted;

// The history starts at the first line that looks like a quote, an attribution or a mail header,
// provided there is text before it. If only blank lines precede it, the whole body is the head and
// quoted is empty. White space at the end of both parts is dropped, while the indent of the first
// quoted line is kept.
TEST(SplitQuoted, FindsWhereTheHistoryStarts) {
    struct Case {
        const char* name;
        std::string body;
        std::string head;
        std::optional<std::string> quoted;
    };
    // An attribution must have its opening word and its "wrote:" on one line. When it is wrapped,
    // the split falls at the > below it and the attribution stays in the head. "Wrote" with a
    // capital does not count, but the forwarded banner matches in upper case. It needs ten dashes
    // on both sides, and a rule needs ten underscores. A From: line counts only if the very next
    // line is a header such as Sent: or Subject:.
    const Case cases[] = {
        {"no quote", "Hello\nthere\n\n\n", "Hello\nthere", std::nullopt},
        {"only quote", "> old\n> text\n", "> old\n> text", std::nullopt},
        {"blank lines then quote", "\n  \n> old", "\n  \n> old", std::nullopt},
        {"quoted lines", "Hi\n\n> old\n>> older\n\n", "Hi", "> old\n>> older"},
        {"indented quote marker", "Hi\n   > old", "Hi", "   > old"},
        {"attribution", "Thanks\n\nOn Mon, Jan 1, Ann wrote:\n> x", "Thanks", "On Mon, Jan 1, Ann wrote:\n> x"},
        {"attribution, Spanish", "Gracias\nEl lun, Ana wrote:\nx", "Gracias", "El lun, Ana wrote:\nx"},
        {"attribution, German and French", "a\nAm Mo wrote:", "a", "Am Mo wrote:"},
        {"attribution with capital Wrote", "Thanks\nOn Mon, Ann Wrote:\nx", "Thanks\nOn Mon, Ann Wrote:\nx",
         std::nullopt},
        {"attribution without On", "Thanks\nAnn wrote:\nx", "Thanks\nAnn wrote:\nx", std::nullopt},
        {"wrapped attribution, quote below", "Thanks\nOn Mon, Jan 1, Ann\n<a@x> wrote:\n> x\n",
         "Thanks\nOn Mon, Jan 1, Ann\n<a@x> wrote:", "> x"},
        {"original message", "a\n-----Original Message-----\nFrom: b", "a", "-----Original Message-----\nFrom: b"},
        {"forwarded", "a\n---------- Forwarded message ----------\nb", "a",
         "---------- Forwarded message ----------\nb"},
        {"forwarded, upper case", "a\n---------- FORWARDED MESSAGE ----------\nb", "a",
         "---------- FORWARDED MESSAGE ----------\nb"},
        {"forwarded, a dash fewer", "a\n--------- Forwarded message ----------\nb",
         "a\n--------- Forwarded message ----------\nb", std::nullopt},
        {"forwarded, a dash fewer at the end", "a\n---------- Forwarded message ---------\nb",
         "a\n---------- Forwarded message ---------\nb", std::nullopt},
        {"dashed forwarded", "a\n-----Forwarded by x\nb", "a", "-----Forwarded by x\nb"},
        {"nine underscores", "a\n_________\nb", "a\n_________\nb", std::nullopt},
        {"ten underscores", "a\n__________\nb", "a", "__________\nb"},
        {"ten underscores with spaces", "a\n   __________  \nb", "a", "   __________  \nb"},
        {"From with Sent", "a\nFrom: B\nSent: Monday\n", "a", "From: B\nSent: Monday"},
        {"From with indented Subject", "a\nFrom: B\n  Subject: x", "a", "From: B\n  Subject: x"},
        {"From with empty next line", "a\nFrom: B\n\nSent: x", "a\nFrom: B\n\nSent: x", std::nullopt},
        {"From last", "a\nFrom: B\n", "a\nFrom: B", std::nullopt},
        {"From with other line", "a\nFrom: B\nHello", "a\nFrom: B\nHello", std::nullopt},
        {"CRLF", "Hi\r\n\r\n> old\r\n", "Hi", "> old"},
        {"trailing white space of quote", "Hi\n> old \n \n\t\n", "Hi", "> old"},
        {"empty", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both parts refer to c.body, so the body has to outlive them; a temporary string would
        // not do here.
        const auto [head, quoted] = split_quoted(c.body);
        EXPECT_EQ(std::string(head), c.head);
        EXPECT_EQ(quoted ? std::optional<std::string>(std::string(*quoted)) : std::nullopt, c.quoted);
        // Slices of the input, not copies.
        if (!head.empty()) {
            // The head starts at the first byte of the body, which is why leading blank lines
            // remain part of it.
            EXPECT_EQ(head.data(), c.body.data());
        }
    }
}

// Characters that show nothing are removed, but the zero-width joiner U+200D stays, because
// without it the family emoji would fall apart into three people. A no-break space is visible as a
// gap and stays too, as do ASCII control characters.
TEST(Sanitize, RemovesInvisibleFormattingCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Several rows test the edges of the ranges: U+2065 is kept although its neighbours on both
    // sides go, and so are U+180A, U+180F and U+2070. An invalid byte is passed on and does not
    // stop the removal of what follows it.
    const Case cases[] = {
        {"plain ascii\t\x01\x7f", "plain ascii\t\x01\x7f"},
        {"soft\u00adhyphen", "softhyphen"},
        {"\u200b\u200b\u200b", ""},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        {"no\u00a0break", "no\u00a0break"},
        {"\ufeffbom", "bom"},
        {"a\u034f\u061c\u115f\u1160\u17b4\u17b5b", "ab"},
        {"a\u180b\u180c\u180d\u180eb", "ab"},
        {"a\u200c\u200e\u200f\u202a\u202b\u202c\u202d\u202eb", "ab"},
        {"a\u2060\u2061\u2062\u2063\u2064\u2065b", "a\u2065b"},
        {"a\u2066\u2067\u2068\u2069\u206a\u206b\u206c\u206d\u206e\u206fb", "ab"},
        {"a\u3164\uffa0b", "ab"},
        {"keep \u180a and \u180f and \u2070", "keep \u180a and \u180f and \u2070"},
        {"bad \xff byte\u200b", "bad \xff byte"},
        {"Gr\u00fc\u00dfe", "Gr\u00fc\u00dfe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(core::text::sanitize(c.in), c.out);
    }
}

TEST(TextTrim, TrimsUnicodeWhiteSpaceOnly) {
    // White space of one, two and three bytes goes from the ends, while the space between x and y
    // stays.
    EXPECT_EQ(core::text::trim("\u00a0\u3000 x y\u2003\n"), "x y");
    EXPECT_EQ(core::text::trim("\u200bx\u200b"), "\u200bx\u200b");  // not white space
    EXPECT_EQ(core::text::trim_end("x\xff"), "x\xff");
    // A0 is also the last byte of U+00A0, which is C2 A0. Trimming from the end therefore has to
    // recognise the whole character, not just its final byte.
    EXPECT_EQ(core::text::trim_end("\xa0"), "\xa0");  // a stray continuation byte stays
    EXPECT_EQ(core::text::trim(""), "");
}

// The two trims the parsers share: the ASCII one for protocol and file syntax, the
// Unicode one for what people type. Neither takes a byte that is not a character (a
// Latin-1 NEL, an overlong space) for white space.
TEST(TextTrim, AsciiAndUnicodeTrimsTable) {
    // C0 A0 and E0 80 A0 are the overlong forms: a careless decoder would take the payload bits of
    // either and get 0x20, a space. A real NEL is C2 85 in UTF-8, so a lone 85 is not one.
    struct Case {
        std::string in;
        std::string ascii;
        std::string unicode;
    } cases[] = {
        {" \t\n\v\f\rx y\r\n\v\f\t ", "x y", "x y"},
        {"\u00a0x\u3000", "\u00a0x\u3000", "x"},
        {"\u0085\u1680\u2000x\u200a\u2028\u2029\u202f\u205f", "\u0085\u1680\u2000x\u200a\u2028\u2029\u202f\u205f",
         "x"},
        {"\x85x\x85", "\x85x\x85", "\x85x\x85"},
        {"\xc0\xa0x\xe0\x80\xa0", "\xc0\xa0x\xe0\x80\xa0", "\xc0\xa0x\xe0\x80\xa0"},
        {"\u200bx", "\u200bx", "\u200bx"},
        {" \r\n ", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(core::text::trim_ascii(c.in), c.ascii);
        EXPECT_EQ(core::text::trim(c.in), c.unicode);
        // Blank follows the Unicode trim, so a text of no-break spaces alone would count as blank.
        EXPECT_EQ(core::text::blank(c.in), c.unicode.empty());
    }
}

// The number is how many bytes can be decoded now; the rest waits for more input. For a C3 it is
// 1, as C3 still needs one continuation byte, and once A9 has arrived it is 3. Bytes that no
// further input could make valid are not held back, or they would wait for nothing.
TEST(TextUnfinishedTail, HoldsBackOnlyACharacterStillToBeCompleted) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {"ab", 2},
        {"a\xC3", 1},             // two-byte lead alone
        {"a\xC3\xA9", 3},         // complete
        {"a\xE2\x82", 1},         // three-byte lead, one continuation
        {"a\xF0\x9F\x98", 1},     // four-byte lead, two continuations
        {"\xF0\x9F\x98\x80", 4},  // complete
        {"a\x80", 2},             // a stray continuation byte is not held
        {"a\xC0", 2},             // never a lead: decodes as invalid at once
        {"a\xF5\x80", 3},
        {"\x80\x80\x80\x80", 4},  // no lead within reach
    };
    // The text is printed in escaped form, since these inputs may not be valid UTF-8.
    for (auto& [text, want] : cases)
        EXPECT_EQ(core::text::utf8_unfinished_tail(text), want) << testing::PrintToString(text);
}

TEST(TextDebugQuote, EscapesLikeTheErrorDebugForm) {
    EXPECT_EQ(core::text::debug_quote("/home/a \"b\"\n\x01"), "\"/home/a \\\"b\\\"\\n\\u{1}\"");
}
