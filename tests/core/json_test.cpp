/*
 * Pins down the JSON layer at both ends: the bytes the writer produces, and the values and exact
 * error texts the reader gives back. Text goes through parse into a tree of values that know their
 * line and column; decode, read_record, read_variant and read_tagged then turn a value into a C++
 * type, and read<T> does both steps at once. Syntax errors come from parse, while wrong types,
 * ranges and field names are found later, in decoding. The message texts are compared whole, so
 * rewording one breaks these tables.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace json = core::json;

// The caller writes no commas or colons: the writer works out from the calls before whether a
// separator is due, also after a nested array or object has been closed.
TEST(JsonWriter, WritesCompactMembersInWrittenOrder) {
    json::Writer w;
    w.begin_object().key("z").integer(-5).key("a").boolean(true).key("m").null();
    // The largest 64-bit unsigned value must come out with its digits intact. The empty object and
    // the empty array that follow check that closing a container with no members leaves no stray
    // comma and that the next sibling still gets one.
    w.key("list").begin_array().unsigned_integer(18446744073709551615ULL).string("x").begin_object().end_object();
    w.begin_array().end_array().end_array();
    // An absent string becomes null and an empty one becomes "", so a reader can tell them apart.
    w.key("o").optional_string(std::nullopt).key("p").optional_string("");
    // The raw text goes in as it stands, without quotes or escapes, so the caller has to pass
    // valid JSON.
    w.key("raw").raw("[1,2]").end_object();
    EXPECT_EQ(w.str(),
              R"({"z":-5,"a":true,"m":null,"list":[18446744073709551615,"x",{},[]],"o":null,"p":"","raw":[1,2]})");
}

TEST(JsonWriter, EscapesMinimally) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The NUL row gives its length of 5, because a string made from a plain literal would end at
    // the NUL. The 0xFF row splits its literal, because the b after \xff would otherwise be read
    // as another hex digit. ED A0 80 has the shape of one three-byte character but encodes a
    // surrogate, so it yields three replacement characters.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
        {"slash / stays", R"("slash / stays")"},
        {"Grüße — 日本 😀", "\"Grüße — 日本 😀\""},
        // Bytes that are not UTF-8 become U+FFFD, one per bad byte.
        {"a\xff"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an encoded surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        json::Writer w;
        w.string(c.in);
        EXPECT_EQ(w.str(), c.out);
    }
}

// Duplicate keys survive parsing. Refusing them is left to read_record, which needs the position
// of the second one for its message.
TEST(JsonReader, KeepsMembersInOrderWithDuplicatesAndPositions) {
    // The last two escapes are a surrogate pair: 0x10000 + (0x3D << 10) + 0x200 gives U+1F600,
    // which must become the four bytes F0 9F 98 80 and not two separate characters.
    auto v = json::parse("{\"b\":1,\n  \"a\":[true,null],\"b\":\"x\\u00e9\\ud83d\\ude00\"}");
    ASSERT_TRUE(v) << v.error().message();
    ASSERT_TRUE(v->is_object());
    ASSERT_EQ(v->size(), 3u);
    EXPECT_EQ(v->key(0), "b");
    EXPECT_EQ(v->key(1), "a");
    EXPECT_EQ(v->key(2), "b");
    EXPECT_EQ((*v)[2].text(), "x\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(v->key_pos(1).line, 2);
    EXPECT_EQ(v->key_pos(1).column, 3);
    EXPECT_EQ((*v)[1].pos().column, 7);
    EXPECT_EQ((*v)[1][1].pos().column, 13);
    // With a duplicate key, find returns the first member. Comparing addresses shows that it hands
    // out the stored value itself and not a copy.
    EXPECT_EQ(v->find("b"), &(*v)[0]);
    EXPECT_EQ(v->find("c"), nullptr);
}

// The position is that of the byte where parsing could not go on, or one past the last byte when
// the input ends too early: two spaces fail at column 3. A misspelt literal such as nul is the
// exception and is reported at its first letter.
TEST(JsonReader, SyntaxErrorsCarryTheirPosition) {
    struct Case {
        std::string in;
        std::string error;
    };
    // In [01] the number ends after the 0, so the 1 at column 3 is an unexpected byte and not a
    // bad number. A raw newline inside a string is still reported on the line it ends. A high
    // surrogate fails at column 8 if no second escape follows, but at column 14, past the second
    // escape, if that one is no low surrogate.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"  ", "EOF while parsing a value at line 1 column 3"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[1]\n]", "trailing characters at line 2 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{a:1}", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[01]", "expected `,` or `]` at line 1 column 3"},
        {"[1.]", "invalid number at line 1 column 4"},
        {"-", "invalid number at line 1 column 2"},
        {"[1e]", "invalid number at line 1 column 4"},
        {"nul", "expected value at line 1 column 1"},
        {"\"abc", "EOF while parsing a string at line 1 column 5"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 14"},
        {"[", "EOF while parsing a value at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto v = json::parse(c.in);
        // The assertion has to stop the test here, since error() below is meant for a failed
        // result.
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().kind(), core::AppError::Kind::Parse);
        EXPECT_EQ(v.error().message(), c.error);
    }
}

// A hundred levels must parse, but a row of 100000 opening brackets is refused at column 129.
// Without a limit, a parser that recurses once per level could run out of stack on such input.
TEST(JsonReader, RefusesNestingBeyondTheLimitWithoutCrashing) {
    EXPECT_TRUE(json::parse(std::string(100, '[') + std::string(100, ']')));
    auto deep = json::parse(std::string(100000, '['));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(), "recursion limit exceeded at line 1 column 129");
}

// The reader keeps a bad byte as it is, whereas the writer replaces it with U+FFFD. Text that is
// parsed and then written again can therefore differ from its source.
TEST(JsonReader, PassesBytesOfInvalidUtf8Through) {
    auto v = json::parse("\"a\xff\"");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text(), "a\xff");
}

// A number out of range is an invalid value, while one with a fraction or an exponent is an
// invalid type. 1e3 is refused although it equals 1000, because the way it is written decides.
TEST(JsonDecode, IntegersMustFitWithoutFractionOrExponent) {
    struct Case {
        std::string in;
        std::string i64;  // value or error text
        std::string u64;
    };
    // The rows sit on the limits: 2^63 - 1 fits both types, 2^63 fits u64 alone, and 2^64 fits
    // neither. The messages must repeat the digits exactly, which a detour through a double would
    // not allow.
    const Case cases[] = {
        {"0", "0", "0"},
        {"-7", "-7", "invalid value: integer `-7`, expected u64 at line 1 column 1"},
        {"9223372036854775807", "9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808",
         "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 1"},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 1",
         "9223372036854775808"},
        {"18446744073709551616", "invalid value: integer `18446744073709551616`, expected i64 at line 1 column 1",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 1"},
        {"1.5", "invalid type: floating point `1.5`, expected i64 at line 1 column 1",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 1"},
        {"1e3", "invalid type: floating point `1e3`, expected i64 at line 1 column 1",
         "invalid type: floating point `1e3`, expected u64 at line 1 column 1"},
        {"\"5\"", "invalid type: string \"5\", expected i64 at line 1 column 1",
         "invalid type: string \"5\", expected u64 at line 1 column 1"},
        {"null", "invalid type: null, expected i64 at line 1 column 1",
         "invalid type: null, expected u64 at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto v = json::parse(c.in);
        // Even 2^64 parses without error, as the range is not checked until decode knows the
        // target type.
        ASSERT_TRUE(v);
        std::int64_t i = 0;
        // The same parsed value is decoded twice, once for each type, so the first attempt must
        // leave it usable when it fails.
        auto ri = json::decode(*v, i);
        EXPECT_EQ(ri ? std::to_string(i) : ri.error().message(), c.i64);
        std::uint64_t u = 0;
        auto ru = json::decode(*v, u);
        EXPECT_EQ(ru ? std::to_string(u) : ru.error().message(), c.u64);
    }
}

// Scalars are quoted in the message, while arrays and objects are named by kind only. The column
// is that of the value itself, so the leading space in the second row moves it to 2.
TEST(JsonDecode, TypeErrorsDescribeWhatWasFound) {
    struct Case {
        std::string in;
        std::string error;
    };
    const Case cases[] = {
        {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
        {" true", "invalid type: boolean `true`, expected a string at line 1 column 2"},
        {"[]", "invalid type: sequence, expected a string at line 1 column 1"},
        {"{}", "invalid type: map, expected a string at line 1 column 1"},
        {"null", "invalid type: null, expected a string at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = json::read<std::string>(c.in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.error);
    }
    // A string that spells true is not converted to a boolean.
    auto b = json::read<bool>("\"true\"");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), "invalid type: string \"true\", expected a boolean at line 1 column 1");
    // The error points at the bad element at column 6, not at the start of the list.
    auto list = json::read<std::vector<std::string>>("[\"a\",1]");
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), "invalid type: integer `1`, expected a string at line 1 column 6");
    auto not_list = json::read<std::vector<std::string>>("{}");
    ASSERT_FALSE(not_list);
    EXPECT_EQ(not_list.error().message(), "invalid type: map, expected a sequence at line 1 column 1");
}

namespace {

// A small record with one required and one optional field, enough to try the rules of read_record.
struct Pair {
    std::string a;
    std::optional<std::int64_t> b;
};

// Lives in the same namespace as Pair so that json::read<Pair> can find it by argument-dependent
// lookup.
core::Result<void> decode(const json::Value& v, Pair& out) {
    // The order matters twice: the index passed to the lambda counts along this table, and the
    // array form ["x",4] assigns its elements in the same order.
    static constexpr json::Field fields[] = {{"a"}, {"b", json::Optional}};
    return json::read_record(v, "Pair", fields, [&](std::size_t i, const json::Value& f) {
        // Index 0 is a and everything else goes to b, so a third field needs its own branch here
        // as well as a table entry.
        return i == 0 ? json::decode(f, out.a) : json::decode(f, out.b);
    });
}

}  // namespace

// Unknown keys are skipped, whatever they hold, and names are case-sensitive: {"A":"x"} counts as
// lacking a. The array form is stricter than the object form, as an optional field may be null
// there but not left out.
TEST(JsonRecord, ReadsObjectsAndArraysAndReportsFieldErrors) {
    struct Case {
        std::string in;
        std::string result;  // "a|b" or the error text
    };
    const Case cases[] = {
        {R"({"a":"x","b":3})", "x|3"},
        {R"({"b":3,"a":"x"})", "x|3"},
        {R"({"a":"x"})", "x|-"},
        {R"({"a":"x","b":null})", "x|-"},
        {R"({"zzz":{"a":1},"a":"x","q":[1,{}],"r":null})", "x|-"},
        {R"(["x",4])", "x|4"},
        {R"(["x",null])", "x|-"},
        {"{\"b\":1,\n\"x\":2}", "missing field `a` at line 2 column 6"},
        {R"({"a":"x","a":"y"})", "duplicate field `a` at line 1 column 10"},
        {R"({"a":null})", "invalid type: null, expected a string at line 1 column 6"},
        {R"(["x"])", "invalid length 1, expected struct Pair with 2 elements at line 1 column 1"},
        {R"(["x",1,2])", "invalid length 3, expected struct Pair with 2 elements at line 1 column 1"},
        {"7", "invalid type: integer `7`, expected struct Pair at line 1 column 1"},
        {"\"s\"", "invalid type: string \"s\", expected struct Pair at line 1 column 1"},
        {"null", "invalid type: null, expected struct Pair at line 1 column 1"},
        {R"({"A":"x"})", "missing field `a` at line 1 column 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = json::read<Pair>(c.in);
        // Success and failure are folded into one string so that a single table column serves
        // both; a dash stands for an absent b.
        const std::string got =
            r ? r->a + "|" + (r->b ? std::to_string(*r->b) : std::string("-")) : r.error().message();
        EXPECT_EQ(got, c.result);
    }
}

// The result is the index into names, so the order of that array has to match the enum it stands
// for.
TEST(JsonVariant, ReadsNamesAndTheObjectForm) {
    static constexpr std::string_view names[] = {"Yes", "No"};
    struct Case {
        std::string in;
        std::string result;
    };
    // A variant is a bare name or an object with one member whose value is null. An unknown name
    // inside an object is reported at the object's start, column 1, but a value other than null at
    // its own place, column 7. Two members make the object no variant at all, even though both
    // names are known.
    const Case cases[] = {
        {R"("Yes")", "0"},
        {R"("No")", "1"},
        {R"({"No":null})", "1"},
        {R"("yes")", "unknown variant `yes`, expected one of `Yes`, `No` at line 1 column 1"},
        {R"({"Maybe":null})", "unknown variant `Maybe`, expected one of `Yes`, `No` at line 1 column 1"},
        {R"({"No":1})", "invalid type: integer `1`, expected unit variant at line 1 column 7"},
        {R"({"No":null,"Yes":null})", "invalid type: map, expected enum Answer at line 1 column 1"},
        {"0", "invalid type: integer `0`, expected enum Answer at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto v = json::parse(c.in);
        ASSERT_TRUE(v);
        auto r = json::read_variant(*v, "Answer", names);
        EXPECT_EQ(r ? std::to_string(*r) : r.error().message(), c.result);
    }
}

// Here the single key picks the index and its value is handed on undecoded, so the caller can
// choose the right type for it.
TEST(JsonVariant, ReadsTaggedVariantsWithData) {
    static constexpr std::string_view names[] = {"ModifyLabels", "Send"};
    auto v = json::parse(R"({"Send":{"x":1}})");
    ASSERT_TRUE(v);
    auto t = json::read_tagged(*v, "Op", names);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->index, 1u);
    EXPECT_TRUE(t->value->is_object());

    struct Case {
        std::string in;
        std::string error;
    };
    // An object with no members or with two is refused, even if both have the same name. The bare
    // string that read_variant takes is refused as well, since it carries no data.
    const Case cases[] = {
        {R"({"Drop":{}})", "unknown variant `Drop`, expected one of `ModifyLabels`, `Send` at line 1 column 1"},
        {R"({})", "invalid type: map, expected enum Op at line 1 column 1"},
        {R"({"Send":{},"Send":{}})", "invalid type: map, expected enum Op at line 1 column 1"},
        {R"("Send")", "invalid type: string \"Send\", expected enum Op at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto w = json::parse(c.in);
        ASSERT_TRUE(w);
        auto r = json::read_tagged(*w, "Op", names);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.error);
    }
}

// Random input may parse or fail, but a failure has to say where.
TEST(JsonReader, SurvivesArbitraryBytes) {
    // The fixed seed makes a failing round repeatable. The standard defines the output of mt19937,
    // and taking remainders avoids the distributions, whose results may differ between libraries.
    std::mt19937 rng(7);
    // Mostly bytes that mean something in JSON, so that many rounds get past the first character.
    // The end holds the two bytes of one UTF-8 character, which may be drawn apart, and a byte
    // that is invalid anywhere.
    const std::string alphabet = "{}[]\":,\\u0123456789abcdefE.+-tnrul \n\t\xc3\xa9\xff";
    for (int round = 0; round < 2000; ++round) {
        std::string input;
        // Lengths run from 0 to 199, so empty input can occur too.
        const int len = static_cast<int>(rng() % 200);
        for (int i = 0; i < len; ++i) input.push_back(alphabet[rng() % alphabet.size()]);
        auto v = json::parse(input);
        if (!v) {
            EXPECT_NE(v.error().message().find(" at line "), std::string::npos) << input;
        }
    }
}
