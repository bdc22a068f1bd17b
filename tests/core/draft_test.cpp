#include "core/draft.h"

#include <gtest/gtest.h>

namespace {

using core::draft::Draft;

TEST(DraftJson, AnEmptyDraftWritesEveryMemberInOrder) {
    EXPECT_EQ(core::draft::to_json(Draft{}),
              R"({"to":[],"cc":[],"subject":"","body":"","thread_id":null,"in_reply_to":null})");
}

TEST(DraftJson, ReadsBackAndNamesTheMissingField) {
    Draft d;
    d.to = {"Ann <ann@x>", "b@x"};
    d.cc = {"c@x"};
    d.subject = "Re: \"plan\"";
    d.body = "ok\r\n— me";
    d.thread_id = core::types::ThreadId("1844674407370955161");
    d.in_reply_to = "<id@x>";
    auto back = core::draft::draft_from_json(core::draft::to_json(d));
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(back->to, d.to);
    EXPECT_EQ(back->cc, d.cc);
    EXPECT_EQ(back->subject, d.subject);
    EXPECT_EQ(back->body, d.body);
    EXPECT_EQ(back->thread_id, d.thread_id);
    EXPECT_EQ(back->in_reply_to, d.in_reply_to);

    auto missing = core::draft::draft_from_json(R"({"to":[],"cc":[],"body":""})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), core::AppError::Kind::Parse);
    EXPECT_EQ(missing.error().message().rfind("missing field `subject`", 0), 0u) << missing.error().message();

    auto twice = core::draft::draft_from_json(R"({"to":[],"cc":[],"subject":"","body":"","body":""})");
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().message().rfind("duplicate field `body`", 0), 0u) << twice.error().message();

    auto lenient =
        core::draft::draft_from_json(R"({"body":"b","x":[1],"subject":"s","cc":[],"to":[],"thread_id":null})");
    ASSERT_TRUE(lenient.has_value());
    EXPECT_FALSE(lenient->thread_id.has_value());
    EXPECT_FALSE(lenient->in_reply_to.has_value());
}

}  // namespace
