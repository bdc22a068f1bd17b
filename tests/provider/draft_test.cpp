/*
 * Pins down the JSON form of a mail draft: the exact text written, a round trip back into a draft,
 * and which inputs the reader accepts or refuses.
 */
#include <gtest/gtest.h>

#include "provider/provider.h"

namespace {

using provider::Draft;

TEST(DraftJson, WritesAllSixMembersInOrderCompactly) {
    // Unset optional members are written as null and not left out, so the text has the same six
    // members for any draft.
    EXPECT_EQ(provider::to_json(Draft{}),
              R"({"to":[],"cc":[],"subject":"","body":"","thread_id":null,"in_reply_to":null})");

    Draft d;
    d.to = {"Ann <ann@example.com>", "bob@example.com"};
    d.cc = {"c@example.com"};
    d.subject = "Re: \"plans\" ☕";
    d.body = "line 1\nline 2\t\\";
    d.thread_id = core::types::ThreadId("1789");
    d.in_reply_to = "<m1@example.com>";
    EXPECT_EQ(provider::to_json(d),
              "{\"to\":[\"Ann <ann@example.com>\",\"bob@example.com\"],\"cc\":[\"c@example.com\"],"
              "\"subject\":\"Re: \\\"plans\\\" ☕\",\"body\":\"line 1\\nline 2\\t\\\\\","
              "\"thread_id\":\"1789\",\"in_reply_to\":\"<m1@example.com>\"}");
    auto back = provider::draft_from_json(provider::to_json(d));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->to, d.to);
    EXPECT_EQ(back->cc, d.cc);
    EXPECT_EQ(back->subject, d.subject);
    EXPECT_EQ(back->body, d.body);
    EXPECT_EQ(back->thread_id, d.thread_id);
    EXPECT_EQ(back->in_reply_to, d.in_reply_to);
}

TEST(DraftJson, ReadsLenientlyAndReportsMissingOrRepeatedFields) {
    // Members may come in any order, an unknown one is skipped with its nested value, and both
    // optional ids may be absent.
    auto r = provider::draft_from_json(R"({"body":"b","extra":{"x":1},"subject":"s","cc":["c"],"to":["t"]})");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->to, std::vector<std::string>{"t"});
    EXPECT_EQ(r->subject, "s");
    EXPECT_FALSE(r->thread_id);
    EXPECT_FALSE(r->in_reply_to);

    r = provider::draft_from_json(R"({"to":[],"cc":[],"subject":"s","body":"b","thread_id":null,"in_reply_to":null})");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->thread_id);

    struct Case {
        const char* text;
        const char* message_start;
    };
    // A repeated member is refused, where many JSON readers would quietly keep the last value,
    // here "b".
    const Case failures[] = {
        {R"({"to":[],"cc":[],"body":"b"})", "missing field `subject`"},
        {R"({"to":[],"cc":[],"subject":"a","subject":"b","body":"b"})", "duplicate field `subject`"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.text);
        auto f = provider::draft_from_json(c.text);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().kind(), core::AppError::Kind::Parse);
        // Only the start of the message is fixed, so further detail may follow it.
        EXPECT_EQ(f.error().message().rfind(c.message_start, 0), 0u) << f.error().message();
    }
}

}  // namespace
