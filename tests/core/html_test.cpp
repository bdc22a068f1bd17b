/*
 * Checks the conversion of HTML mail to plain text and two of its building blocks, the decoding of
 * character references and the removal of a whole element. Nearly all tests are tables of input
 * and exact output, with the input itself as the trace for a failing row. One test instead feeds
 * random bytes and deeply nested links, to show that conversion ends, and in reasonable time, on
 * input that is not sound HTML.
 */
#include "core/html.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

using core::html::decode_entities;
using core::html::strip_region;
using core::html::to_text;

namespace {

// Strings rather than char pointers, so that a row can hold a NUL byte, as the one for &#0; does.
struct Case {
    std::string in;
    std::string out;
};

}  // namespace

TEST(HtmlToText, BlocksListsAndWhiteSpace) {
    // Block elements break lines, and runs of breaks shrink to at most one blank line: the empty
    // div elements between a and b still give "a\n\nb". Line ends in the source count as ordinary
    // spaces, a no-break space folds together with its neighbours, and the ends of the text are
    // trimmed. Table cells add no separator, hence "ab".
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"<p>a</p><p>b</p>", "a\n\nb"},
        {"a<br>b", "a\nb"},
        {"a<br/>b", "a\nb"},
        {"a<br />b", "a\nb"},
        {"a<BR>b", "a\nb"},
        {"<ul><li>one</li><li>two</li></ul>", "\u2022 one\n\u2022 two"},
        {"<table><tr><td>a</td><td>b</td></tr></table>", "ab"},
        {"a<hr>b", "a\n\u2014\u2014\u2014\nb"},
        {"<p>one\n  two\r\n three</p>", "one two three"},
        {"<div>a</div>\n\n\n<div></div><div></div><div>b</div>", "a\n\nb"},
        {"<h1>Title</h1><blockquote>q</blockquote><figcaption>c</figcaption>", "Title\n\nq\n\nc"},
        {"<span>a</span><b>b</b><i>c</i><img src=x.png>", "abc"},
        {"  <p>  padded  </p>  ", "padded"},
        {"a&nbsp;&nbsp;b", "a b"},
        {"a\u00a0\u00a0b", "a b"},
        {"a\u2028b", "a b"},
        {"<p>x</p>\n\n<p>y</p>\n\n\n<p>z</p>", "x\n\ny\n\nz"},
        {"<1>x</1>", "x"},
        {"</>x<//p>y", "x\ny"},
        {"<p/>a", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(to_text(c.in), c.out);
    }
}

TEST(HtmlToText, LinksGetTheirAddressWhenItAddsSomething) {
    const Case cases[] = {
        {"<a href=\"https://x.org/a\">Read more</a>", "Read more (https://x.org/a)"},
        {"<a href='http://x.org'>site</a>", "site (http://x.org)"},
        {"<a href=https://x.org/u?a=1&amp;b=2>go</a>", "go (https://x.org/u?a=1&b=2)"},
        {"<A HREF = \"https://x.org\" >go</A>", "go (https://x.org)"},
        {"<a class=x href=\" https://x.org \">go</a>", "go (https://x.org)"},
        {"<a href=\"https://x.org\">https://x.org</a>", "https://x.org"},
        {"<a href=\"https://x.org\">see https://x.org now</a>", "see https://x.org now"},
        {"<a href=\"https://x.org\"><img src=logo.png></a>", ""},
        {"<a href=\"https://x.org\">   </a>", ""},
        {"<a href=\"mailto:a@x.org\">mail me</a>", "mail me"},
        {"<a href=\"HTTPS://x.org\">upper scheme</a>", "upper scheme"},
        {"<a href=\"ftp://x.org\">ftp</a>", "ftp"},
        {"<a data-href=\"https://x.org\">no</a>", "no"},
        {"<a name=top>anchor</a>", "anchor"},
        {"<a>bare</a>", "bare"},
        {"</a>stray close", "stray close"},
        {"<a href=\"https://a.org\">x <a href=\"https://b.org\">y</a> z</a>", "x y (https://b.org) z (https://a.org)"},
        {"<a href=\"https://x.org/unclosed>text</a>", "text (https://x.org/unclosed>)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(to_text(c.in), c.out);
    }
}

TEST(HtmlToText, RemovesScriptsStylesHeadAndComments) {
    // An element or comment that is never closed takes the rest of the input with it, and <style/>
    // counts as an opening tag, so nothing after it remains. The name must match whole: <header>
    // and <scripts> keep their content.
    const Case cases[] = {
        {"<script>var x = '<p>';</script>y", "y"},
        {"<SCRIPT type=text/javascript>x</ScRiPt>y", "y"},
        {"a<script>never closed <p>b</p>", "a"},
        {"a<style/>b<p>c</p>", "a"},
        {"<head><title>T</title></head><body>b</body>", "b"},
        {"<header>top</header>b", "top\nb"},
        {"<scripts>kept</scripts>", "kept"},
        {"a<!-- hidden -->b", "ab"},
        {"a<!-->b", "ab"},
        {"a<!-- never closed <p>b", "a"},
        {"a<!-- x -->b<!-- y -->c", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(to_text(c.in), c.out);
    }
}

TEST(HtmlToText, AngleBracketsOutsideTags) {
    // A "<" opens a tag whatever follows it. In "3 < 4 and 5 > 2" the part from "<" to ">" is
    // removed and the two spaces left over fold into one, giving "3 2"; in "a < b" no ">" follows
    // and the rest is lost. The escaped &lt; survives, so it must be decoded after the tags are
    // gone.
    const Case cases[] = {
        {"a < b", "a"},
        {"3 < 4 and 5 > 2", "3 2"},
        {"a > b", "a > b"},
        {"x &lt;y&gt;", "x <y>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(to_text(c.in), c.out);
    }
}

// Both forms are U+200B, since 8203 is 0x200B. The second is found only if removal happens after
// references are decoded.
TEST(HtmlToText, RemovesInvisibleCharacters) { EXPECT_EQ(to_text("<p>in\u200bvisible&#8203;</p>"), "invisible"); }

TEST(HtmlToText, SurvivesArbitraryBytesQuickly) {
    // A fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    // Made of pieces of markup, references and multi-byte characters, so that random picks often
    // come close to real syntax. One byte in four is drawn from the full range instead, which also
    // yields broken UTF-8.
    const std::string alphabet = "<>/&#;\"'=-! \n\tapxhrefscriptlyd:0123456789\xc2\xa0\xe2\x80\x8b\xff";
    for (int round = 0; round < 300; ++round) {
        std::string input;
        const int len = static_cast<int>(rng() % 2000);
        for (int i = 0; i < len; ++i) {
            input.push_back(rng() % 4 == 0 ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()]);
        }
        (void)to_text(input);
    }
    // Deeply nested links and long inputs stay fast.
    std::string nested;
    // Opens 20000 links before closing the first, so work that grows with the square of the
    // nesting depth would show in the time limit.
    for (int i = 0; i < 20000; ++i) nested += "<a href=\"https://x.org/" + std::to_string(i) + "\">t";
    for (int i = 0; i < 20000; ++i) nested += "</a>";
    const auto start = std::chrono::steady_clock::now();
    const std::string text = to_text(nested);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Addresses are added when a link closes, so the texts of the opened links come first, with
    // nothing between them.
    EXPECT_EQ(text.substr(0, 4), "tttt");
}

TEST(HtmlDecodeEntities, References) {
    // Decoding makes one pass: &amp;lt; becomes &lt; and is not decoded again. What cannot be
    // decoded stays as written, such as surrogates, values above 0x10FFFF, and 4294967296, which
    // is 2^32 and would wrap to 0 in 32 bits. The length limit counts up to the semicolon: "#",
    // nine digits and ";" make 11 characters and are accepted, while one more zero is too long.
    // Names are matched by case, so &AMP; stays.
    const Case cases[] = {
        {"no ampersand", "no ampersand"},
        {"&amp;lt;", "&lt;"},
        {"&AMP;", "&AMP;"},
        {"&#65;&#x41;&#X41;&#+65;&#x+41;", "AAAAA"},
        {"&#-65;", "&#-65;"},
        {"&#;&#x;&;", "&#;&#x;&;"},
        {"&#0;", std::string("\0", 1)},
        {"&#x1F600;", "\U0001F600"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&#4294967296;", "&#4294967296;"},
        {"&#000000065;", "A"},               // ";" is the 11th character after "&"
        {"&#0000000065;", "&#0000000065;"},  // the 12th
        {"&copy; &reg; &deg; &cent; &pound; &euro; &times; &divide;",
         "\u00a9 \u00ae \u00b0 \u00a2 \u00a3 \u20ac \u00d7 \u00f7"},
        {"&middot;&bull;&hellip;&mdash;&ndash;&trade;", "\u00b7\u2022\u2026\u2014\u2013\u2122"},
        {"&lsquo;&rsquo;&ldquo;&rdquo;&quot;&apos;&lt;&gt;&nbsp;", "\u2018\u2019\u201c\u201d\"'<> "},
        {"fish &chips; & more", "fish &chips; & more"},
        {"&amp", "&amp"},
        {"&&amp;", "&&"},
        {"&\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9;",
         "&\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9;"},
        {"&#x4g;", "&#x4g;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(decode_entities(c.in), c.out);
    }
}

TEST(HtmlStripRegion, NeedsATagBoundary) {
    // The character after the name decides: ">", "/" or white space ends it, whereas the "e" in
    // <header> makes it another element. Letter case is ignored, as </HEAD> shows. Without a
    // matching closing tag everything from the opening tag on is dropped.
    const Case cases[] = {
        {"a<head>x</head>b", "ab"},   {"a<header>x</header>b", "a<header>x</header>b"},
        {"a<head\n>x</HEAD>b", "ab"}, {"a<head", "a"},
        {"a<head/>b", "a"},           {"a<head>x</head >b", "a"},  // the closing pattern has no white space inside
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(strip_region(c.in, "head"), c.out);
    }
}
