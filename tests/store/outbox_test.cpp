/*
 * Exercises the outbox queue, from the JSON text of one operation up to replaying queued label
 * changes over synced threads. The envelope and retry tests call plain functions and need no
 * database, the claim test opens one database file through two stores, and the rest run on the
 * fixture's store_ with raw SQL to set up or inspect rows. A row goes from enqueue to the due
 * list, then to a claim or a recorded failure, and ends with deletion, while reapply reads the
 * queue and changes the local threads. Times are passed in as plain integers, so no test waits for
 * a clock.
 */
#include "store/outbox.h"

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <limits>
#include <sstream>

#include "core/log.h"
#include "support/store_fixture.h"

namespace {

using namespace store_test;
using store::Store;
namespace outbox = store::outbox;
using core::draft::Draft;

const AccountId kAcct("a@example.com");

// Leaves the list of message ids empty, which makes the change one of the whole thread; to_json
// then writes no message_ids key.
outbox::OutboxOp labels_op(const std::string& thread, std::vector<std::string> add, std::vector<std::string> remove) {
    return outbox::ModifyLabels{ThreadId(thread), label_ids(add), label_ids(remove)};
}

TEST(OutboxEnvelope, WritesTheFixedCompactForms) {
    // Compared as exact text, so key order and the lack of spaces count, and empty add and remove
    // lists are still written. Rows store this text as their payload, so a new form must not make
    // rows that are already queued unreadable.
    EXPECT_EQ(outbox::to_json(labels_op("t1", {}, {})), R"({"ModifyLabels":{"thread_id":"t1","add":[],"remove":[]}})");
    EXPECT_EQ(outbox::to_json(labels_op("t1", {"STARRED", "Work"}, {"INBOX"})),
              R"({"ModifyLabels":{"thread_id":"t1","add":["STARRED","Work"],"remove":["INBOX"]}})");
    // A change of some messages of the thread lists them, and reads back the same.
    const outbox::ModifyLabels some{ThreadId("t1"), label_ids({"UNREAD"}), {}, {MessageId("m2"), MessageId("m3")}};
    EXPECT_EQ(outbox::to_json(some),
              R"({"ModifyLabels":{"thread_id":"t1","add":["UNREAD"],"remove":[],"message_ids":["m2","m3"]}})");
    EXPECT_EQ(outbox::op_from_json(outbox::to_json(some)).value(), outbox::OutboxOp(some));
    Draft d;
    d.to = {"Ann <ann@x.org>"};
    d.subject = "Hi \"there\"";
    d.body = "line\nnext é";
    // Quotes and the newline are escaped while é goes out as it is. Unset thread_id and
    // in_reply_to are written as null, but empty references get no key at all.
    EXPECT_EQ(
        outbox::to_json(outbox::Send{d, "outbox:1700000000000"}),
        "{\"Send\":{\"draft\":{\"to\":[\"Ann <ann@x.org>\"],\"cc\":[],\"subject\":\"Hi \\\"there\\\"\",\"body\":"
        "\"line\\nnext é\",\"thread_id\":null,\"in_reply_to\":null},\"local_thread_id\":\"outbox:1700000000000\"}}");
    // Fills the fields that were unset above, so the round trip covers both their null and their
    // filled forms.
    d.thread_id = ThreadId("42");
    d.in_reply_to = "<m@x>";
    d.references = {"<r@x>", "<m@x>"};
    auto back = outbox::op_from_json(outbox::to_json(outbox::Send{d, "outbox:1"}));
    ASSERT_TRUE(back.has_value()) << back.error().display();
    // std::get throws if another alternative is held, so this also checks that the kind of
    // operation survived.
    const auto& s = std::get<outbox::Send>(*back);
    EXPECT_EQ(s.draft.to, d.to);
    EXPECT_EQ(s.draft.body, d.body);
    EXPECT_EQ(s.draft.thread_id, d.thread_id);
    EXPECT_EQ(s.draft.in_reply_to, d.in_reply_to);
    EXPECT_EQ(s.draft.references, d.references);
    EXPECT_EQ(s.local_thread_id, "outbox:1");
}

// Accepted are keys in any order, unknown keys with any value, and blanks around the document.
// Refused, each with a Parse error, are a missing required key, a repeated key, an unknown
// operation, text after the object, a value of the wrong type, and a document with no operation in
// it.
TEST(OutboxEnvelope, ReaderToleratesOrderAndExtraKeysAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {R"({"ModifyLabels":{"remove":["A"],"extra":{"x":1},"add":[],"thread_id":"t"}})", true},
        {R"( {"ModifyLabels":{"thread_id":"t","add":[],"remove":[]}} )", true},
        {R"({"Send":{"local_thread_id":"o","draft":{"body":"b","subject":"s","cc":[],"to":[],"x":0}}})", true},
        {R"({"Send":{"draft":{"to":[],"cc":[],"subject":"s","body":"b","thread_id":null,"in_reply_to":null},"local_thread_id":"o"}})",
         true},
        {R"({"Send":{"draft":{"to":[],"cc":[],"body":"b"},"local_thread_id":"o"}})", false},  // no subject
        {R"({"ModifyLabels":{"thread_id":"t","add":[]}})", false},
        {R"({"ModifyLabels":{"thread_id":"t","add":[],"remove":[],"add":[]}})", false},
        {R"({"Archive":{"thread_id":"t"}})", false},
        {R"({"ModifyLabels":{"thread_id":"t","add":[],"remove":[]}} x)", false},
        {R"({})", false},
        {R"([])", false},
        {R"({"ModifyLabels":{"thread_id":5,"add":[],"remove":[]}})", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        auto r = outbox::op_from_json(k.text);
        EXPECT_EQ(r.has_value(), k.ok) << (r ? "" : r.error().display());
        if (!r) {
            EXPECT_EQ(r.error().kind(), core::AppError::Kind::Parse);
        }
    }
    // A missing optional key reads the same as null, and missing references give an empty list.
    auto none = outbox::op_from_json(
        R"({"Send":{"draft":{"to":["a@x"],"cc":[],"subject":"s","body":"b"},"local_thread_id":"o"}})");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(std::get<outbox::Send>(*none).draft.thread_id.has_value());
    EXPECT_FALSE(std::get<outbox::Send>(*none).draft.in_reply_to.has_value());
    EXPECT_TRUE(std::get<outbox::Send>(*none).draft.references.empty());
}

// The delay is 2 seconds doubled once per earlier attempt: 7 attempts give 256, and 8 would give
// 512 but are held at 300.
TEST(OutboxRetry, DelayDoublesFromTwoSecondsUpToFiveMinutes) {
    const std::int64_t expected[] = {2, 4, 8, 16, 32, 64, 128, 256, 300, 300};
    for (std::int64_t attempts = 0; attempts < 10; ++attempts) {
        SCOPED_TRACE(attempts);
        EXPECT_EQ(outbox::retry_delay(attempts), expected[attempts]);
    }
    // A negative count is treated as zero. The largest possible count must reach the cap without
    // overflowing on the way.
    EXPECT_EQ(outbox::retry_delay(-5), 2);
    EXPECT_EQ(outbox::retry_delay(std::numeric_limits<std::int64_t>::max()), 300);
}

// These helpers return values, so they check with EXPECT: the ASSERT macros return from the
// function and only compile where it returns void. The error text after << is evaluated only when
// the check fails, so error() is not called on a good result.
class Outbox : public MemStore {
protected:
    std::int64_t enqueue(const outbox::OutboxOp& op, std::int64_t now = 100, const AccountId& account = kAcct) {
        auto r = run(store_->enqueue_outbox(account, op, now));
        EXPECT_TRUE(r.has_value()) << r.error().display();
        return r ? *r : -1;
    }
    // Keeps the store's order, so comparisons against it also check the order of the queue. The
    // call is not a pure read: a row whose payload cannot be decoded is set aside by it.
    std::vector<std::int64_t> due(std::int64_t now, std::int64_t limit = 50) {
        auto r = run(store_->list_due_outbox(now, limit));
        EXPECT_TRUE(r.has_value()) << r.error().display();
        std::vector<std::int64_t> ids;
        if (r)
            for (const auto& e : *r) ids.push_back(e.id);
        return ids;
    }
    // The outer result tells whether the call worked, the inner one whether the thread exists;
    // either one missing fails the test and gives an empty list.
    std::vector<std::string> labels_of(const std::string& id) {
        auto t = run(store_->get_thread(kAcct, ThreadId(id)));
        EXPECT_TRUE(t.has_value() && t->has_value());
        return t && *t ? names((*t)->label_ids) : std::vector<std::string>{};
    }
};

TEST_F(Outbox, EnqueueWritesKindThreadAndPayloadAndIsDueAtOnce) {
    auto a = enqueue(labels_op("t1", {}, {}), 1000);
    auto b = enqueue(outbox::Send{Draft{}, "outbox:5"}, 1001);
    EXPECT_GT(b, a);
    EXPECT_EQ(
        sql_text("SELECT kind || '|' || thread_id || '|' || payload_json FROM outbox WHERE id = " + std::to_string(a)),
        R"(modify_labels|t1|{"ModifyLabels":{"thread_id":"t1","add":[],"remove":[]}})");
    EXPECT_EQ(sql_text("SELECT kind FROM outbox WHERE id = " + std::to_string(b)), "send");
    // A Send row has NULL here although the operation carries a local thread id, which stays
    // inside the payload.
    EXPECT_EQ(sql_int("SELECT thread_id IS NULL FROM outbox WHERE id = " + std::to_string(b)), 1);
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(
        sql_text("SELECT payload_json FROM outbox WHERE id = " + std::to_string(b)).rfind(R"({"Send":{"draft":{)", 0),
        0u);
    // One sum checks three columns: 1001 for created_at plus 0 attempts plus 0 for
    // next_attempt_at. That the 1001 is not in next_attempt_at follows from the row being due at
    // time 0 just below.
    EXPECT_EQ(sql_int("SELECT created_at + attempts + next_attempt_at FROM outbox WHERE id = " + std::to_string(b)),
              1001);
    // Time 0 lies before both creation times, so being due depends on next_attempt_at alone. A
    // limit of 0 lists nothing, and a limit of 1 gives the row queued first.
    EXPECT_EQ(due(0), (std::vector<std::int64_t>{a, b}));
    EXPECT_TRUE(due(0, 0).empty());
    EXPECT_EQ(due(0, 1), (std::vector<std::int64_t>{a}));

    auto entries = run(store_->list_due_outbox(0, 50));
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ((*entries)[0].account_id, kAcct);
    EXPECT_EQ(std::get<outbox::ModifyLabels>((*entries)[0].op).thread_id.str(), "t1");
    EXPECT_EQ((*entries)[1].attempts, 0);
}

TEST(OutboxClaim, OneStoreAtATimeUntilTheClaimRunsOutOrTheRowFails) {
    test_support::TempDir dir;
    // Two stores on one file act like two running programs. The claim has to live in the database
    // and be tied to the store that took it, or the second could not be refused while the first
    // may renew.
    auto one = Store::open(dir.path() / "t.db").value();
    auto two = Store::open(dir.path() / "t.db").value();
    const auto id = run(one.enqueue_outbox(kAcct, labels_op("t1", {}, {"INBOX"}), 0)).value();
    EXPECT_TRUE(run(one.claim_outbox(id, 100, 200)).value());
    EXPECT_TRUE(run(one.claim_outbox(id, 150, 250)).value());  // its own claim, renewed
    // The renewal moved the end from 200 to 250. The other store is refused at 249 and succeeds at
    // 250, so the end itself is already free.
    EXPECT_FALSE(run(two.claim_outbox(id, 249, 400)).value());
    // The claim of a program that was killed runs out.
    EXPECT_TRUE(run(two.claim_outbox(id, 250, 400)).value());
    // The second store now holds the row until 400, so the former holder is refused like anyone
    // else.
    EXPECT_FALSE(run(one.claim_outbox(id, 300, 500)).value());
    // A failure gives the row back to whoever performs it next.
    ASSERT_TRUE(run(two.record_outbox_failure(id, 302, "down")));
    // Time 301 is before the old claim's end at 400, so the failure must have released it. It is
    // also before the next attempt at 302: claiming does not look at that time, only the due list
    // does.
    EXPECT_TRUE(run(one.claim_outbox(id, 301, 500)).value());
    ASSERT_TRUE(run(one.delete_outbox(id)));
    EXPECT_FALSE(run(two.claim_outbox(id, 1000, 2000)).value());  // gone
}

TEST_F(Outbox, FailuresMoveTheNextAttemptAndCount) {
    auto id = enqueue(labels_op("t1", {"STARRED"}, {}));
    // Starts from 3 so that the result 4 shows the count being raised, not just set to 1.
    sql("UPDATE outbox SET attempts = 3");
    ASSERT_TRUE(run(store_->record_outbox_failure(id, 500, "network error: timed out")).has_value());
    EXPECT_EQ(sql_int("SELECT attempts FROM outbox"), 4);
    EXPECT_EQ(sql_int("SELECT next_attempt_at FROM outbox"), 500);
    EXPECT_EQ(sql_text("SELECT last_error FROM outbox"), "network error: timed out");
    // A row becomes due at exactly its next attempt time: not at 499, but at 500.
    EXPECT_TRUE(due(499).empty());
    EXPECT_EQ(due(500), (std::vector<std::int64_t>{id}));

    // Ids that are not there change nothing and are no error.
    ASSERT_TRUE(run(store_->record_outbox_failure(id + 7, 1, "x")).has_value());
    ASSERT_TRUE(run(store_->delete_outbox(id + 7)).has_value());
    EXPECT_EQ(*run(store_->count_outbox()), 1);
    ASSERT_TRUE(run(store_->delete_outbox(id)).has_value());
    EXPECT_EQ(*run(store_->count_outbox()), 0);
}

TEST_F(Outbox, AnUndecodableRowIsSetAsideOnceAndNeverBlocksTheQueue) {
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    core::log::sinks()->add_sink(sink);

    // Inserted by hand because enqueue writes only well-formed payloads. It is the first row of
    // the table and so gets id 1, which the checks below rely on.
    sql("INSERT INTO outbox (account_id, kind, thread_id, payload_json, created_at) VALUES ('a@example.com', "
        "'modify_labels', 't9', '{}', 1)");
    auto good = enqueue(labels_op("t1", {}, {}));
    // With a limit of one the bad row fills the first pass, but only that pass.
    EXPECT_TRUE(due(1000, 1).empty());
    EXPECT_EQ(due(1000, 1), (std::vector<std::int64_t>{good}));
    EXPECT_EQ(due(1000), (std::vector<std::int64_t>{good}));
    // The sink writes to the local stream captured, so it must leave the shared list before this
    // function ends. The checks since it was added are EXPECT ones, which do not return early and
    // skip this.
    core::log::sinks()->remove_sink(sink);

    std::string log = captured.str();
    EXPECT_NE(log.find("skipping undecodable outbox row 1: "), std::string::npos) << log;
    // The first and last match being at the same place means there is exactly one.
    EXPECT_EQ(log.find("skipping undecodable"), log.rfind("skipping undecodable")) << "logged once: " << log;
    // The row is kept together with its error, but its next attempt is moved to the largest time
    // there is, which takes it out of the due list.
    EXPECT_EQ(sql_int("SELECT next_attempt_at FROM outbox WHERE id = 1"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(sql_text("SELECT last_error FROM outbox WHERE id = 1").rfind("undecodable payload: ", 0), 0u);
    // Only the good row is still queued: a set-aside row would say "queued" for ever.
    EXPECT_EQ(*run(store_->count_outbox()), 1);
    EXPECT_TRUE(run(store_->reapply_pending_outbox()).has_value());
}

TEST_F(Outbox, ReapplyReplaysQueuedLabelChangesInOrderOverSyncedRows) {
    upsert({thread("t1", {message("m1", "t1", 1, "x")}, {"INBOX", "UNREAD"})});
    // Starting from INBOX and UNREAD, the three changes in order leave INBOX and STARRED. Replayed
    // in reverse, the archive would come last and INBOX would be lost, so the result proves the
    // order.
    enqueue(labels_op("t1", {}, {"INBOX"}));             // archive
    enqueue(labels_op("t1", {"INBOX", "STARRED"}, {}));  // undo, then star
    enqueue(labels_op("t1", {}, {"UNREAD"}));            // read
    enqueue(outbox::Send{Draft{}, "outbox:1"});
    // Mismatched kinds: neither row is replayed.
    sql(R"(INSERT INTO outbox (account_id, kind, thread_id, payload_json, created_at) VALUES
        ('a@example.com', 'send', 't1', '{"ModifyLabels":{"thread_id":"t1","add":["SEND-KIND"],"remove":[]}}', 1),
        ('a@example.com', 'modify_labels', NULL,
         '{"Send":{"draft":{"to":[],"cc":[],"subject":"","body":""},"local_thread_id":"o"}}', 1))");

    // A sync brings the server's state, which has not seen the changes yet.
    upsert({thread("t1", {message("m1", "t1", 1, "x", {"INBOX", "UNREAD"})}, {"INBOX", "UNREAD"})});
    // The Send row and both mismatched rows are passed over without an error, and SEND-KIND must
    // not appear among the labels.
    ASSERT_TRUE(run(store_->reapply_pending_outbox()).has_value());
    EXPECT_EQ(labels_of("t1"), (std::vector<std::string>{"INBOX", "STARRED"}));
    auto t = run(store_->get_thread(kAcct, ThreadId("t1")));
    // The flags have to follow the replayed labels: UNREAD is gone and STARRED has been added.
    EXPECT_FALSE((*t)->unread);
    EXPECT_TRUE((*t)->starred);
}

// The labels (in any order) and flags of a thread and of each of its messages.
std::vector<std::string> shape(const Thread& t) {
    // Gives one line per item, such as "m1: INBOX STARRED starred". Labels are sorted because one
    // that is removed and put back may end up in another place.
    auto one = [](const std::string& id, std::vector<std::string> labels, bool unread, bool starred) {
        std::sort(labels.begin(), labels.end());
        std::string out = id + ":";
        for (const auto& l : labels) out += " " + l;
        return out + (unread ? " unread" : "") + (starred ? " starred" : "");
    };
    std::vector<std::string> out{one("thread", names(t.label_ids), t.unread, t.starred)};
    for (const auto& m : t.messages) out.push_back(one(m.id.value, names(m.label_ids), m.unread, m.starred));
    return out;
}

// A thread of an older message that is read and starred and a later one unread and not
// starred: what a change did is taken back message by message, and the rows queued for
// that name the messages, so a sync that replays them changes only those.
TEST_F(Outbox, UndoingAChangePutsEachMessageBackAndQueuesItSo) {
    // The undo names only messages the change really altered. Marking read touches m2 alone, as m1
    // was read already, so the undo is "+UNREAD @m2"; trashing alters both in the same way, so one
    // row names both.
    struct Case {
        const char* name;
        std::vector<std::string> add, remove;
        std::vector<std::string> queued;  // the undo's rows: "+add -remove @messages"
    } cases[] = {
        {"mark read", {}, {"UNREAD"}, {"+UNREAD @m2"}},
        {"unstar", {}, {"STARRED"}, {"+STARRED @m1"}},
        {"trash", {"TRASH"}, {"INBOX"}, {"+INBOX -TRASH @m1 m2"}},
        {"mark unread", {"UNREAD"}, {}, {"-UNREAD @m1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM outbox");
        Message older = message("m1", "t1", 1, "x", {"INBOX", "STARRED"});
        // The flag has to agree with the STARRED label, because shape compares both before the
        // change and after the undo.
        older.starred = true;
        upsert(
            {thread("t1", {older, message("m2", "t1", 2, "y", {"INBOX", "UNREAD"})}, {"INBOX", "STARRED", "UNREAD"})});
        const auto original = shape(run(store_->get_thread(kAcct, ThreadId("t1"))).value().value());
        // The returned value records what was altered and is what the undo works from; the
        // requested labels alone could not tell which messages had them before.
        auto did =
            run(store_->apply_label_change(kAcct, ThreadId("t1"), label_ids(c.add), label_ids(c.remove), true, 5));
        ASSERT_TRUE(did.has_value()) << did.error().display();
        // Empties the queue between the change and its undo, so the rows read below can come only
        // from the undo.
        sql("DELETE FROM outbox");
        ASSERT_TRUE(run(store_->undo_label_change(kAcct, ThreadId("t1"), *did, true, 6)).has_value());
        EXPECT_EQ(shape(run(store_->get_thread(kAcct, ThreadId("t1"))).value().value()), original);

        std::vector<std::string> queued;
        for (const auto& e : run(store_->list_due_outbox(100, 10)).value()) {
            const auto& m = std::get<outbox::ModifyLabels>(e.op);
            std::string row;
            for (const auto& l : m.add) row += "+" + l.value + " ";
            for (const auto& l : m.remove) row += "-" + l.value + " ";
            row += "@";
            // The row ends in @ only before the first id, so later ids get a space in front: "@m1
            // m2".
            for (const auto& id : m.message_ids) row += (row.back() == '@' ? "" : " ") + id.value;
            queued.push_back(row);
        }
        EXPECT_EQ(queued, c.queued);
    }
}

TEST_F(Outbox, AQueuedChangeOfSomeMessagesReplaysOnThoseOnly) {
    // The server has both messages read; the undo that makes the later one unread again
    // is still queued.
    enqueue(outbox::ModifyLabels{ThreadId("t1"), label_ids({"UNREAD"}), {}, {MessageId("m2")}});
    upsert({thread("t1", {message("m1", "t1", 1, "x", {"INBOX"}), message("m2", "t1", 2, "y", {"INBOX"})}, {"INBOX"})});
    ASSERT_TRUE(run(store_->reapply_pending_outbox()).has_value());
    auto t = run(store_->get_thread(kAcct, ThreadId("t1"))).value().value();
    EXPECT_EQ(names(t.messages.at(0).label_ids), (std::vector<std::string>{"INBOX"}));
    EXPECT_FALSE(t.messages.at(0).unread);
    EXPECT_EQ(names(t.messages.at(1).label_ids), (std::vector<std::string>{"INBOX", "UNREAD"}));
    EXPECT_TRUE(t.messages.at(1).unread);
    // One unread message is enough to make the whole thread unread, even though the sync brought
    // it as read.
    EXPECT_TRUE(t.unread);
}

TEST_F(Outbox, ReapplyStopsAtTheFirstFailingChange) {
    // The threads are stored before the trigger exists, so it refuses only the later update of t2.
    upsert({thread("t1", {message("m1", "t1", 1, "x")}), thread("t2", {message("m2", "t2", 1, "x")}),
            thread("t3", {message("m3", "t3", 1, "x")})});
    // The second thread's row refuses every change.
    sql("CREATE TRIGGER refuse_t2 BEFORE UPDATE ON threads WHEN OLD.id = 't2' BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END");
    enqueue(labels_op("t1", {"Done"}, {}));
    enqueue(labels_op("t2", {"Done"}, {}));
    enqueue(labels_op("t3", {"Done"}, {}));
    auto r = run(store_->reapply_pending_outbox());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), core::AppError::Kind::Database);
    // The change made before the failure stays, so the replay is not undone as a whole. t3 would
    // have accepted its change, but the replay never gets to it.
    EXPECT_EQ(labels_of("t1"), (std::vector<std::string>{"INBOX", "Done"}));
    EXPECT_EQ(labels_of("t2"), (std::vector<std::string>{"INBOX"}));
    EXPECT_EQ(labels_of("t3"), (std::vector<std::string>{"INBOX"}));
}

}  // namespace
