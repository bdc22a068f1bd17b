/*
 * Fixes the JSON form of addresses, attachments and label ids, byte for byte when writing and
 * error text for error text when reading. Writing gives one fixed form, with name before email and
 * no spaces, while reading also takes other key orders, unknown keys and records given as arrays.
 * Several cases write a value, read it back and compare, so the two directions have to change
 * together. The last test covers how account scopes compare.
 */
#include <gtest/gtest.h>

#include "core/types.h"

using namespace core::types;

namespace {

std::string error_of(const core::AppError& e) { return e.message(); }

}  // namespace

// A missing name is written as null and not left out, so both keys are present in each of these
// rows.
TEST(AddressJson, WritesExactBytes) {
    struct Case {
        Address address;
        std::string json;
    };
    const Case cases[] = {
        {Address{std::nullopt, "a@b.c"}, R"({"name":null,"email":"a@b.c"})"},
        {Address::with_name("", "a@b.c"), R"({"name":"","email":"a@b.c"})"},
        {Address::with_name("Ann \"The\" Bee\nLine", "a@b.c"), R"({"name":"Ann \"The\" Bee\nLine","email":"a@b.c"})"},
        {Address::with_name("Jürgen", "j@b.de"), "{\"name\":\"Jürgen\",\"email\":\"j@b.de\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(to_json(c.address), c.json);
        auto back = address_from_json(c.json);
        ASSERT_TRUE(back) << back.error().message();
        // Compares the optionals themselves, so a null name that came back as an empty string
        // would fail.
        EXPECT_EQ(back->name, c.address.name);
        EXPECT_EQ(back->email, c.address.email);
    }
}

// Only the name may be missing or null. In the array form both elements are required, in the order
// name, email, which is why the row with a lone address is refused for its length.
TEST(AddressJson, ReadsLenientlyAndReportsErrors) {
    struct Case {
        std::string json;
        std::string result;  // "name|email" (name "-" when absent) or the error text
    };
    // The missing email is reported at the closing brace, column 12, and the duplicate at its
    // second key, column 14. The text after a complete object is also an error, at column 16,
    // though the object itself is fine.
    const Case cases[] = {
        {R"({"email":"a@b"})", "-|a@b"},
        {R"( { "email" : "a@b" , "name" : "N" } )", "N|a@b"},
        {R"({"email":"a@b","extra":{"x":[1,2]}})", "-|a@b"},
        {R"(["N","a@b"])", "N|a@b"},
        {R"([null,"a@b"])", "-|a@b"},
        {R"({"name":"N"})", "missing field `email` at line 1 column 12"},
        {R"({"email":"a","email":"b"})", "duplicate field `email` at line 1 column 14"},
        {R"({"email":null})", "invalid type: null, expected a string at line 1 column 10"},
        {R"({"email":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
        {R"(["a@b"])", "invalid length 1, expected struct Address with 2 elements at line 1 column 1"},
        {"42", "invalid type: integer `42`, expected struct Address at line 1 column 1"},
        {"\"a@b\"", "invalid type: string \"a@b\", expected struct Address at line 1 column 1"},
        {"null", "invalid type: null, expected struct Address at line 1 column 1"},
        {R"({"email":"a@b"}x)", "trailing characters at line 1 column 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = address_from_json(c.json);
        // Puts a result or an error into one string to match the table; the dash keeps a missing
        // name apart from an empty one.
        const std::string got = r ? r->name.value_or("-") + "|" + r->email : error_of(r.error());
        EXPECT_EQ(got, c.result);
        if (!r) {
            // Wrong types and missing fields are reported as Parse too, not just broken syntax, so
            // callers can handle them alike.
            EXPECT_EQ(r.error().kind(), core::AppError::Kind::Parse);
        }
    }
}

// The list keeps its order and the address without a name stays in place.
TEST(AddressJson, ListsRoundTrip) {
    const std::vector<Address> list = {Address::with_name("A", "a@x"), Address{std::nullopt, "b@x"}};
    const std::string json = R"([{"name":"A","email":"a@x"},{"name":null,"email":"b@x"}])";
    EXPECT_EQ(to_json(list), json);
    auto back = addresses_from_json(json);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].name, "A");
    EXPECT_EQ((*back)[1].email, "b@x");
    EXPECT_EQ(to_json(std::vector<Address>{}), "[]");
    // White space inside the brackets does not count as an element.
    auto empty = addresses_from_json(" [ ] ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// The second size is 2^64 - 1. It must survive both directions exactly, which it would not as a
// double, since that holds just 53 bits of precision.
TEST(AttachmentJson, WritesExactBytesAndRoundTrips) {
    const std::vector<Attachment> list = {{"1.2", "a \"b\".pdf", "application/pdf", 0},
                                          {"2", "x.bin", "application/octet-stream", 18446744073709551615ULL}};
    // Two adjacent literals joined into one string, with no line break between the records.
    const std::string json =
        R"([{"id":"1.2","filename":"a \"b\".pdf","mime_type":"application/pdf","size":0},)"
        R"({"id":"2","filename":"x.bin","mime_type":"application/octet-stream","size":18446744073709551615}])";
    EXPECT_EQ(to_json(list), json);
    auto back = attachments_from_json(json);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].filename, "a \"b\".pdf");
    EXPECT_EQ((*back)[0].size, 0u);
    EXPECT_EQ((*back)[1].size, 18446744073709551615ULL);
}

// When several fields are missing, the first in record order is named: {"size":1} lacks three and
// the message says id.
TEST(AttachmentJson, ReportsErrors) {
    struct Case {
        std::string json;
        std::string error;  // empty: reads
    };
    // The first row has its keys in reverse and still reads; the second gives the values as an
    // array, which must hold all four. A bad size is reported at the value, column 50, and a short
    // array at its own bracket, column 2. 1e2 is refused although it is a whole number.
    const Case cases[] = {
        {R"([{"size":1,"mime_type":"m","filename":"f","id":"1"}])", ""},
        {R"([["1","f","m",3]])", ""},
        {R"([{"size":1}])", "missing field `id` at line 1 column 11"},
        {R"([{"id":"1","size":1}])", "missing field `filename` at line 1 column 20"},
        {R"([{"id":"1","filename":"f","size":1}])", "missing field `mime_type` at line 1 column 35"},
        {R"([{"id":"1","filename":"f","mime_type":"m"}])", "missing field `size` at line 1 column 42"},
        {R"([{"id":"1","filename":"f","mime_type":"m","size":-1}])",
         "invalid value: integer `-1`, expected u64 at line 1 column 50"},
        {R"([{"id":"1","filename":"f","mime_type":"m","size":1.5}])",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 50"},
        {R"([{"id":"1","filename":"f","mime_type":"m","size":1e2}])",
         "invalid type: floating point `1e2`, expected u64 at line 1 column 50"},
        {R"([{"id":"1","filename":"f","mime_type":"m","size":18446744073709551616}])",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 50"},
        {R"([["1","f","m"]])", "invalid length 3, expected struct Attachment with 4 elements at line 1 column 2"},
        {R"({"id":"1"})", "invalid type: map, expected a sequence at line 1 column 1"},
        {R"([] [])", "trailing characters at line 1 column 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = attachments_from_json(c.json);
        // Success becomes the empty string, which is what the rows that read expect.
        EXPECT_EQ(r ? std::string() : error_of(r.error()), c.error);
    }
}

// Label ids are written as plain strings in a list, with no object around them, and quotes inside
// them are escaped.
TEST(LabelIdsJson, WritesAndReads) {
    EXPECT_EQ(to_json(std::vector<LabelId>{}), "[]");
    EXPECT_EQ(to_json(std::vector<LabelId>{LabelId("INBOX"), LabelId("Work/\"Q1\"")}), R"(["INBOX","Work/\"Q1\""])");
    auto back = label_ids_from_json(R"(["INBOX","Work/\"Q1\""])");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (std::vector<LabelId>{LabelId("INBOX"), LabelId("Work/\"Q1\"")}));
    auto empty = label_ids_from_json("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // An id given as a number is not turned into text; the error points at the element.
    auto bad = label_ids_from_json("[1]");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid type: integer `1`, expected a string at line 1 column 2");
}

// The search text includes the key, the colon and both quotes. A space after the colon would break
// the match, and the opening quote keeps a longer address that merely ends in the same text from
// matching.
TEST(AddressJson, SenderFormHoldsTheEmailSubstring) {
    // Blocked-sender matching searches the stored sender for this exact text.
    EXPECT_NE(to_json(Address::with_name("X", "spam@x.org")).find(R"("email":"spam@x.org")"), std::string::npos);
}

// Scopes made separately are equal if they hold the same account. The scope for all accounts
// equals itself and differs from one for a single account.
TEST(AccountScope, ComparesByAccount) {
    EXPECT_EQ(AccountScope::all(), AccountScope::all());
    EXPECT_NE(AccountScope::of(AccountId("a@x")), AccountScope::of(AccountId("b@x")));
    EXPECT_EQ(AccountScope::of(AccountId("a@x")), AccountScope::of(AccountId("a@x")));
    EXPECT_NE(AccountScope::of(AccountId("a@x")), AccountScope::all());
}
