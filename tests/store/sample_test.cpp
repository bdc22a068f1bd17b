/*
 * Pins down the built-in sample mailbox, from the records in memory to their life in a database.
 * The plain tests check the labels and threads as built, and how multi folds several messages into
 * one thread. The SampleSeed tests then write the same mailbox through store_, change it and clear
 * it, counting rows by SQL. The sample rows all belong to the account "sample", and that is what
 * sets them apart from a real account's rows. The totals of 8 labels, 12 threads and 15 messages
 * appear in both halves and have to change together.
 */
#include "store/sample.h"

#include <algorithm>

#include "support/store_fixture.h"

namespace {

using namespace store_test;
namespace sample = store::sample;

// The reference points into the vector passed in, so that vector has to outlive its use.
const Thread& find(const std::vector<Thread>& threads, const std::string& id) {
    auto it = std::find_if(threads.begin(), threads.end(), [&](const Thread& t) { return t.id.str() == id; });
    EXPECT_NE(it, threads.end()) << id;
    return *it;
}

bool has_label(const Thread& t, const std::string& id) {
    return std::find(t.label_ids.begin(), t.label_ids.end(), LabelId(id)) != t.label_ids.end();
}

TEST(SampleMailbox, Records) {
    auto labels = sample::sample_labels();
    // Fatal, because fixed positions up to 6 are read next.
    ASSERT_EQ(labels.size(), 8u);
    EXPECT_EQ(labels[0].id.str(), "INBOX");
    EXPECT_EQ(labels[3].name, "Drafts");
    EXPECT_EQ(labels[6].id.str(), "Label_Team");
    EXPECT_EQ(labels[6].kind, LabelKind::User);

    auto threads = sample::sample_threads();
    ASSERT_EQ(threads.size(), 12u);
    std::vector<std::string> order;
    std::size_t messages = 0;
    for (const auto& t : threads) {
        order.push_back(t.id.str());
        messages += t.messages.size();
        EXPECT_EQ(t.account_id.str(), "sample");
        EXPECT_EQ(t.message_count, static_cast<std::int64_t>(t.messages.size()));
        for (const auto& m : t.messages) {
            EXPECT_TRUE(m.from.name && !m.from.name->empty()) << m.id.str();
            EXPECT_FALSE(m.from.email.empty());
            ASSERT_EQ(m.to.size(), 1u);
            EXPECT_EQ(m.to[0].email, sample::you().email);
            // A message carries its thread's labels; UNREAD only while it is unread itself.
            auto expected = t.label_ids;
            std::erase(expected, LabelId("UNREAD"));
            // The comparison below minds the order, so an unread message must have UNREAD last,
            // after the thread's other labels in their own order.
            if (m.unread) expected.emplace_back("UNREAD");
            EXPECT_EQ(m.label_ids, expected) << m.id.str();
            EXPECT_TRUE(m.body_text);
        }
    }
    EXPECT_EQ(messages, 15u);
    // The list's own order, which is not that of the ids: t-7 comes third, ahead of t-3a.
    EXPECT_EQ(order, (std::vector<std::string>{"t-1", "t-2", "t-7", "t-3a", "t-4", "t-5", "t-8", "t-6", "t-9a", "t-10",
                                               "t-11", "t-12"}));
    // Dates count back from kEpoch in seconds: the first thread is 480 (eight minutes) before it,
    // the last 345600 (four days).
    EXPECT_EQ(threads.front().last_message_date, sample::kEpoch - 8 * 60);
    EXPECT_EQ(threads.back().last_message_date, sample::kEpoch - 4 * 24 * 60 * 60);

    const Thread& t3 = find(threads, "t-3a");
    ASSERT_EQ(t3.messages.size(), 3u);
    EXPECT_EQ(t3.messages[0].id.str(), "m-3a");
    EXPECT_EQ(t3.messages[1].id.str(), "m-3b");
    EXPECT_EQ(t3.messages[2].id.str(), "m-3c");
    // Three messages but two participants: a sender who writes again is listed once.
    ASSERT_EQ(t3.participants.size(), 2u);
    EXPECT_EQ(t3.participants[1].email, sample::you().email);
    // The thread takes its subject and snippet from its latest message, the one at index 2.
    EXPECT_EQ(t3.subject, t3.messages[2].subject);
    EXPECT_EQ(t3.snippet, t3.messages[2].snippet);
    EXPECT_EQ(t3.messages[1].subject.rfind("Re: ", 0), 0u);
    EXPECT_FALSE(t3.unread);
    EXPECT_TRUE(t3.starred);

    const Thread& t9 = find(threads, "t-9a");
    EXPECT_TRUE(t9.unread);
    EXPECT_TRUE(t9.starred);
    // The first message has neither flag, so the thread's own flags can't simply be copied from
    // it.
    EXPECT_FALSE(t9.messages[0].unread || t9.messages[0].starred);

    for (const auto& t : threads) {
        EXPECT_EQ(has_label(t, "SENT"), t.id.str() == "t-12") << t.id.str();
        EXPECT_EQ(has_label(t, "UNREAD"), t.unread) << t.id.str();
    }
    const Thread& t12 = find(threads, "t-12");
    EXPECT_FALSE(has_label(t12, "INBOX"));
    EXPECT_EQ(t12.messages[0].from.email, sample::you().email);
}

TEST(SampleMailbox, MultiTakesDistinctSendersAndSortsByDate) {
    Address ann = Address::with_name("Ann", "ann@example.com");
    Address ann_again = Address::with_name("Ann Other Name", "ann@example.com");
    // The number after the body is the message's age in minutes: 10, 20 and 5. Oldest first, that
    // puts x1 ahead of x2 and x3, which is not the order given.
    auto t = sample::multi({{ann, "x2", "Second", "s2", "b2", 10, false, false},
                            {sample::you(), "x1", "First", "s1", "b1", 20, true, false},
                            {ann_again, "x3", "Third", "s3", "b3", 5, false, false}},
                           {LabelId("INBOX")});
    // The id comes from the first message as given, x2, although x1 is the oldest.
    EXPECT_EQ(t.id.str(), "t-x2");
    ASSERT_EQ(t.messages.size(), 3u);
    EXPECT_EQ(t.messages[0].id.str(), "m-x1");
    EXPECT_EQ(t.messages[2].id.str(), "m-x3");
    EXPECT_EQ(t.subject, "Third");
    // Senders are told apart by address, so Ann's two names make one participant and the first
    // name given stays. She comes before you() because participants follow the given order, not
    // the dates.
    ASSERT_EQ(t.participants.size(), 2u);
    EXPECT_EQ(t.participants[0].name, std::optional<std::string>("Ann"));
    // One unread message, x1, is enough to make the thread unread.
    EXPECT_TRUE(t.unread);
    EXPECT_FALSE(t.starred);
    // The newest message sets the date: 5 minutes are 300 seconds.
    EXPECT_EQ(t.last_message_date, sample::kEpoch - 300);
}

class SampleSeed : public FileStore {
protected:
    // Asks the tables directly, so the counts don't rest on the store's own readers. The SQL must
    // give a single integer.
    std::int64_t count(const std::string& sql) {
        auto c = conn();
        return query_int(*c, sql);
    }
};

TEST_F(SampleSeed, SeedsAnEmptyDatabaseOnceAndClearsItAgain) {
    ASSERT_TRUE(run(store_->seed_sample_if_empty()).has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM labels WHERE account_id = 'sample'"), 8);
    EXPECT_EQ(count("SELECT COUNT(*) FROM threads WHERE account_id = 'sample'"), 12);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE account_id = 'sample'"), 15);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE account_id = 'sample'"), 15);
    // A second call succeeds but writes nothing, so the count stays at 12.
    ASSERT_TRUE(run(store_->seed_sample_if_empty()).has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM threads"), 12);

    auto inbox = run(store_->list_threads(AccountId("sample"), LabelId("INBOX")));
    ASSERT_TRUE(inbox.has_value());
    // One fewer than the 12 stored, because t-12 is the sent thread and has no INBOX label.
    EXPECT_EQ(inbox->size(), 11u);
    EXPECT_EQ(inbox->front().id.str(), "t-1");

    // A real account's rows survive the clear; the states of hidden sample threads go with them.
    ASSERT_TRUE(run(store_->upsert_threads(AccountId("a@example.com"), {thread("t1", {message("m1", "t1", 1)})})));
    ASSERT_TRUE(run(store_->hide_thread(AccountId("sample"), ThreadId("t-1"), core::types::HideKind::Actioned, std::nullopt,
                                        false, 100)));
    ASSERT_TRUE(run(store_->hide_thread(AccountId("a@example.com"), ThreadId("t1"), core::types::HideKind::Actioned,
                                        std::nullopt, false, 100)));
    ASSERT_TRUE(run(store_->clear_sample()).has_value());
    for (const char* table : {"messages_fts", "thread_labels", "messages", "threads", "labels", "thread_state"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE account_id = 'sample'"), 0);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM threads"), 1);
    // What is left is the hidden state of the real account's t1.
    EXPECT_EQ(count("SELECT COUNT(*) FROM thread_state"), 1);
    // Clearing when no sample rows are left is a success, not an error.
    EXPECT_TRUE(run(store_->clear_sample()).has_value());
}

TEST_F(SampleSeed, ALabelChangeKeepsWhatIsUnread) {
    ASSERT_TRUE(run(store_->seed_sample_if_empty()).has_value());
    const AccountId sample_account("sample");
    auto before = run(store_->list_threads(sample_account, LabelId("INBOX"))).value();
    for (const auto& t : before) {
        SCOPED_TRACE(t.id.str());
        ASSERT_TRUE(run(store_->modify_labels_local(sample_account, t.id, {LabelId("STARRED")}, {})).has_value());
        auto after = run(store_->get_thread(sample_account, t.id)).value();
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->starred);
        EXPECT_EQ(after->unread, t.unread);
        // Held by value: find returns a reference into a temporary list that is gone once this
        // statement ends.
        auto seeded = find(sample::sample_threads(), t.id.str());
        // Fatal, because the loop indexes both lists by the same position.
        ASSERT_EQ(after->messages.size(), seeded.messages.size());
        for (std::size_t i = 0; i < seeded.messages.size(); ++i)
            EXPECT_EQ(after->messages[i].unread, seeded.messages[i].unread) << i;
    }
    auto unread = [](const std::vector<Thread>& ts) {
        return std::count_if(ts.begin(), ts.end(), [](const Thread& t) { return t.unread; });
    };
    // Keeps the comparison below from passing as 0 == 0.
    EXPECT_GT(unread(before), 0);
    EXPECT_EQ(unread(run(store_->list_threads(sample_account, LabelId("INBOX"))).value()), unread(before));
}

TEST_F(SampleSeed, NothingIsWrittenOnceAnyThreadIsStored) {
    ASSERT_TRUE(run(store_->upsert_threads(AccountId("a@example.com"), {thread("t1", {message("m1", "t1", 1)})})));
    ASSERT_TRUE(run(store_->seed_sample_if_empty()).has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM threads"), 1);
    // The check for an empty database comes before the labels too: a stored thread of any account
    // leaves no sample labels behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM labels"), 0);
}

}  // namespace
