/*
 * Checks the JSON form of a mail draft and the list of references that a reply carries. The JSON
 * tests compare exact text on the way out, then feed that text, older forms and faulty input to
 * the reader. The reply tests fill in a parent message and compare the computed chain of ids,
 * including its upper limit.
 */
#include "core/draft.h"

#include <gtest/gtest.h>

namespace {

using core::draft::Draft;

// Pins the member order and shows that absent optional values are written as null. The empty
// references list is left out altogether, unlike the empty to and cc lists.
TEST(DraftJson, AnEmptyDraftWritesEveryMemberInOrder) {
    EXPECT_EQ(core::draft::to_json(Draft{}),
              R"({"to":[],"cc":[],"subject":"","body":"","thread_id":null,"in_reply_to":null})");
}

TEST(DraftJson, ReadsBackAndNamesTheMissingField) {
    Draft d;
    d.to = {"Ann <ann@x>", "b@x"};
    d.cc = {"c@x"};
    // The quotes here, and the CR LF and the non-ASCII dash in the body, are characters that
    // escaping could lose or alter on the way there and back.
    d.subject = "Re: \"plan\"";
    d.body = "ok\r\n— me";
    // This id is beyond 2^53, so passing it through a double would change its last digits.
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

    // thread_id and in_reply_to are absent as well, but they are optional. The error must name
    // subject, the one required member left out.
    auto missing = core::draft::draft_from_json(R"({"to":[],"cc":[],"body":""})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), core::AppError::Kind::Parse);
    EXPECT_EQ(missing.error().message().rfind("missing field `subject`", 0), 0u) << missing.error().message();

    // A repeated member is an error even when both values are equal, rather than the last one
    // winning.
    auto twice = core::draft::draft_from_json(R"({"to":[],"cc":[],"subject":"","body":"","body":""})");
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().message().rfind("duplicate field `body`", 0), 0u) << twice.error().message();

    // Members may come in any order and an unknown one is skipped. A null thread_id and a missing
    // in_reply_to both read as no value.
    auto lenient =
        core::draft::draft_from_json(R"({"body":"b","x":[1],"subject":"s","cc":[],"to":[],"thread_id":null})");
    ASSERT_TRUE(lenient.has_value());
    EXPECT_FALSE(lenient->thread_id.has_value());
    EXPECT_FALSE(lenient->in_reply_to.has_value());
}

TEST(DraftJson, TheReferencesListIsWrittenOnlyWhenItHoldsIds) {
    Draft d;
    d.in_reply_to = "<p@x>";
    d.references = {"<r@x>", "<p@x>"};
    EXPECT_EQ(core::draft::to_json(d), R"({"to":[],"cc":[],"subject":"","body":"","thread_id":null,)"
                                       R"("in_reply_to":"<p@x>","references":["<r@x>","<p@x>"]})");
    auto back = core::draft::draft_from_json(core::draft::to_json(d));
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(*back, d);

    // Written before drafts had the list, as an object or as the six-value array, or
    // with the list null: all read as a draft without one.
    for (const char* old : {R"({"to":[],"cc":[],"subject":"s","body":"b","thread_id":null,"in_reply_to":"<p@x>"})",
                            R"([[],[],"s","b",null,"<p@x>"])",
                            R"({"to":[],"cc":[],"subject":"s","body":"b","in_reply_to":"<p@x>","references":null})"}) {
        // In the array form the position gives the meaning: to, cc, subject, body, thread_id,
        // in_reply_to.
        SCOPED_TRACE(old);
        auto read = core::draft::draft_from_json(old);
        ASSERT_TRUE(read.has_value()) << read.error().display();
        EXPECT_EQ(read->in_reply_to, "<p@x>");
        EXPECT_TRUE(read->references.empty());
    }
    // A null list counts as absent, but a bare string is not taken as a list of one; the whole
    // draft is refused.
    auto wrong = core::draft::draft_from_json(R"({"to":[],"cc":[],"subject":"s","body":"b","references":"<r@x>"})");
    EXPECT_FALSE(wrong.has_value());
}

TEST(ReplyReferences, TheParentsChainThenTheParent) {
    using Ids = std::vector<std::string>;
    struct Case {
        const char* name;
        Ids references, in_reply_to;
        std::optional<std::string> message_id;
        Ids expected;
    };
    // The chain is the parent's references followed by the parent's own id. When references is
    // empty, a single In-Reply-To id takes its place, so <b@x> and parent <p@x> give both; with
    // two ids it is unclear which came before, and only the parent is named. Without a parent id
    // the result is empty, even if older ids are known.
    const std::vector<Case> cases{
        {"References, In-Reply-To ignored", {"<a@x>", "<b@x>"}, {"<z@x>"}, "<p@x>", {"<a@x>", "<b@x>", "<p@x>"}},
        {"only In-Reply-To with one id", {}, {"<b@x>"}, "<p@x>", {"<b@x>", "<p@x>"}},
        {"In-Reply-To with two ids says nothing of the chain", {}, {"<b@x>", "<c@x>"}, "<p@x>", {"<p@x>"}},
        {"neither", {}, {}, "<p@x>", {"<p@x>"}},
        {"the parent's id gets its brackets", {"<a@x>"}, {}, "p@x", {"<a@x>", "<p@x>"}},
        {"a parent without a Message-ID cannot be named", {"<a@x>"}, {"<a@x>"}, std::nullopt, {}},
        {"nor one with an empty one", {"<a@x>"}, {}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::types::Message parent;
        parent.references = c.references;
        parent.in_reply_to = c.in_reply_to;
        parent.rfc822_message_id = c.message_id;
        EXPECT_EQ(core::draft::reply_references(parent), c.expected);
    }
}

// The start of the thread and the nearest ancestors are kept. With 50 ids, <0@x> to <49@x>,
// dropping <1@x> and adding the parent gives 1 + 48 + 1 = 50, so the limit still holds.
TEST(ReplyReferences, AFullChainDropsItsSecondIdForTheParent) {
    core::types::Message parent;
    for (std::size_t i = 0; i < core::types::kMaxReferences; ++i)
        parent.references.push_back("<" + std::to_string(i) + "@x>");
    parent.rfc822_message_id = "<p@x>";
    std::vector<std::string> expected{"<0@x>"};
    for (std::size_t i = 2; i < core::types::kMaxReferences; ++i) expected.push_back("<" + std::to_string(i) + "@x>");
    expected.push_back("<p@x>");
    EXPECT_EQ(core::draft::reply_references(parent), expected);
    // Ties the limit to its present value: expected is built from kMaxReferences, so the
    // comparison above would pass with another limit, but this line would not.
    EXPECT_EQ(expected.size(), 50u);
}

}  // namespace
