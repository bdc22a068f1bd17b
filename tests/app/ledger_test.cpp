// The ledger of mail changes on its own (no store, no kit): what each result and undo
// decides, in the orders they can arrive in.

#include "app/ledger.h"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

namespace {

using app::MailChanges;
using app::Tag;
using app::UndoEntry;
using core::types::AccountId;
using core::types::LabelId;
using core::types::ThreadId;
using Kind = MailChanges::Kind;

const AccountId kAccount("me@example.com");

UndoEntry entry(const std::string& thread, const std::string& description = "Archived", bool starred = false) {
    UndoEntry e;
    e.description = description;
    e.effect.row.account_id = kAccount;
    e.effect.row.id = ThreadId(thread);
    e.effect.row.starred = starred;
    e.removed = description != "Star";
    return e;
}

// What archiving `thread` did in the store: INBOX left it and its one message.
store::LabelOutcome archived(const std::string& thread) {
    return {{}, {LabelId("INBOX")}, {{core::types::MessageId(thread + "m"), {}, {LabelId("INBOX")}}}};
}

MailChanges::Result ok_labels(const std::string& thread) { return {true, archived(thread), {}, {}}; }
MailChanges::Result failed() { return {false, {}, {}, {}}; }

MailChanges::Block block_of(const std::string& address, bool added_locally) {
    return {kAccount, address, added_locally, {}};
}

template <class T>
T as(const MailChanges::Decision& d) {
    EXPECT_TRUE(std::holds_alternative<T>(d)) << "decision #" << d.index();
    return std::holds_alternative<T>(d) ? std::get<T>(d) : T{};
}

// The undo's store half as a label undo of `thread` taking back `did`.
void expect_label_undo(const MailChanges::StoreUndo& undo, const std::string& thread) {
    ASSERT_TRUE(std::holds_alternative<MailChanges::UndoLabels>(undo)) << "store undo #" << undo.index();
    const auto& u = std::get<MailChanges::UndoLabels>(undo);
    EXPECT_EQ(u.thread, ThreadId(thread));
    EXPECT_EQ(u.did, archived(thread));
}

struct Case {
    const char* name;
    std::function<void(MailChanges&)> run;
};

const std::vector<Case> kCases = {
    {"a result before its undo: the undo takes back what the store did, at once",
     [](MailChanges& l) {
         const Tag a = l.take(entry("t1"), Kind::Labels);
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(a, ok_labels("t1"))).current);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         EXPECT_EQ(plan->entry.effect.row.id, ThreadId("t1"));
         expect_label_undo(plan->store, "t1");
         EXPECT_TRUE(plan->write);
         EXPECT_FALSE(l.entry());
         EXPECT_FALSE(l.undo());
     }},
    {"a result after its undo: the undo's store half follows it; a failure needs none",
     [](MailChanges& l) {
         const Tag a = l.take(entry("t1"), Kind::Labels);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         EXPECT_TRUE(std::holds_alternative<std::monostate>(plan->store));
         EXPECT_FALSE(plan->write);
         const auto& later = as<MailChanges::UndoInStore>(l.on_result(a, ok_labels("t1")));
         expect_label_undo(later.store, "t1");
         EXPECT_TRUE(later.write);
         EXPECT_TRUE(std::holds_alternative<MailChanges::Keep>(l.on_result(later.write, {})));
         EXPECT_TRUE(l.settled());

         const Tag b = l.take(entry("t2"), Kind::Labels);
         ASSERT_TRUE(l.undo());
         EXPECT_TRUE(std::holds_alternative<MailChanges::Nothing>(l.on_result(b, failed())));
         EXPECT_TRUE(l.settled());
     }},
    {"an older change failing while a newer one holds the slot restores only its own thread",
     [](MailChanges& l) {
         const Tag a = l.take(entry("tA"), Kind::Labels);
         const Tag b = l.take(entry("tB"), Kind::Labels);
         const auto& back = as<MailChanges::Rollback>(l.on_result(a, failed()));
         EXPECT_EQ(back.entry.effect.row.id, ThreadId("tA"));
         ASSERT_TRUE(l.entry());
         EXPECT_EQ(l.entry()->effect.row.id, ThreadId("tB"));
         // Its result once more, or one of a change never taken: nothing to restore.
         EXPECT_TRUE(std::holds_alternative<MailChanges::Failed>(l.on_result(a, failed())));
         // The newer one failing empties the slot.
         EXPECT_EQ(as<MailChanges::Rollback>(l.on_result(b, failed())).entry.effect.row.id, ThreadId("tB"));
         EXPECT_FALSE(l.entry());
     }},
    {"an older change's result while a newer one holds the slot, then undo of the newer before its result",
     [](MailChanges& l) {
         const Tag a = l.take(entry("tA"), Kind::Labels);
         const Tag b = l.take(entry("tB"), Kind::Labels);
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(a, ok_labels("tA"))).current);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         EXPECT_EQ(plan->entry.effect.row.id, ThreadId("tB"));
         EXPECT_TRUE(std::holds_alternative<std::monostate>(plan->store));
         // The newer change is undone in the store too, once its result says what it did.
         const auto& later = as<MailChanges::UndoInStore>(l.on_result(b, ok_labels("tB")));
         expect_label_undo(later.store, "tB");
     }},
    {"undo before a change's result when an earlier change's outcome had filled the slot",
     [](MailChanges& l) {
         const Tag a = l.take(entry("tA"), Kind::Labels);
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(a, ok_labels("tA"))).current);
         const Tag b = l.take(entry("tB"), Kind::Labels);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         EXPECT_EQ(plan->entry.effect.row.id, ThreadId("tB"));
         // Not the earlier change's outcome, applied to the new thread.
         EXPECT_TRUE(std::holds_alternative<std::monostate>(plan->store)) << "store undo #" << plan->store.index();
         expect_label_undo(as<MailChanges::UndoInStore>(l.on_result(b, ok_labels("tB"))).store, "tB");
     }},
    {"two changes on one thread: each result settles its own entry",
     [](MailChanges& l) {
         const Tag star = l.take(entry("t1", "Star", false), Kind::Labels);
         const Tag archive = l.take(entry("t1", "Archived", true), Kind::Labels);
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(archive, ok_labels("t1"))).current);
         const auto& back = as<MailChanges::Rollback>(l.on_result(star, failed()));
         EXPECT_EQ(back.entry.description, "Star");
         EXPECT_FALSE(back.entry.effect.row.starred);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         EXPECT_EQ(plan->entry.description, "Archived");
         expect_label_undo(plan->store, "t1");
     }},
    {"a block undone before its write: the unblock follows the block's result",
     [](MailChanges& l) {
         const Tag b = l.take(entry("t1", "Block spam@example.com"), Kind::Block, block_of("spam@example.com", true));
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         EXPECT_TRUE(plan->unlist_address);
         EXPECT_TRUE(std::holds_alternative<std::monostate>(plan->store));
         const app::message::BlockResult did{true, {ThreadId("t1"), ThreadId("t2")}};
         const auto& later = as<MailChanges::UndoInStore>(l.on_result(b, {true, {}, did, {}}));
         ASSERT_TRUE(std::holds_alternative<MailChanges::Unblock>(later.store));
         EXPECT_EQ(std::get<MailChanges::Unblock>(later.store).did, did);
         EXPECT_EQ(std::get<MailChanges::Unblock>(later.store).address, "spam@example.com");
         EXPECT_TRUE(later.write);
     }},
    {"undo of a block of an address that was blocked already keeps it on the list",
     [](MailChanges& l) {
         const Tag b = l.take(entry("t1", "Block spam@example.com"), Kind::Block, block_of("spam@example.com", false));
         const app::message::BlockResult did{false, {ThreadId("t1"), ThreadId("t2")}};
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(b, {true, {}, did, {}})).current);
         app::Effect t2;
         t2.row.id = ThreadId("t2");
         l.rows_taken(b, {{3, t2}});
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         EXPECT_FALSE(plan->unlist_address);
         ASSERT_TRUE(std::holds_alternative<MailChanges::Unblock>(plan->store));
         EXPECT_FALSE(std::get<MailChanges::Unblock>(plan->store).did.added);
         ASSERT_EQ(plan->rows_back.size(), 1u);
         EXPECT_EQ(plan->rows_back[0].first, 3u);
         // A failed block of an address it did not add leaves the list alone too.
         const Tag again =
             l.take(entry("t3", "Block spam@example.com"), Kind::Block, block_of("spam@example.com", false));
         EXPECT_FALSE(as<MailChanges::Rollback>(l.on_result(again, failed())).unlist_address);
     }},
    {"a trashed queued message: its undo queues the same send again",
     [](MailChanges& l) {
         const Tag t = l.take(entry("outbox:1", "Trashed"), Kind::Send);
         store::outbox::Send send;
         send.draft.subject = "Lunch";
         send.local_thread_id = "outbox:1";
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(t, {true, {}, {}, store::outbox::Trashed{send}})).current);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         ASSERT_TRUE(std::holds_alternative<MailChanges::RestoreSend>(plan->store));
         EXPECT_EQ(std::get<MailChanges::RestoreSend>(plan->store).send, store::outbox::Trashed{send});
         EXPECT_EQ(std::get<MailChanges::RestoreSend>(plan->store).placeholder, ThreadId("outbox:1"));
         // Sent already when it was trashed: nothing to put back in the store.
         const Tag gone = l.take(entry("outbox:2", "Trashed"), Kind::Send);
         (void)l.on_result(gone, {true, {}, {}, std::nullopt});
         EXPECT_TRUE(std::holds_alternative<std::monostate>(l.undo()->store));
     }},
    {"a snooze's undo puts the thread state back at once, whatever its result",
     [](MailChanges& l) {
         const Tag h = l.take(entry("t1", "Snoozed"), Kind::Hide);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         ASSERT_TRUE(std::holds_alternative<MailChanges::Unhide>(plan->store));
         EXPECT_TRUE(plan->write);
         EXPECT_TRUE(std::holds_alternative<MailChanges::Keep>(l.on_result(h, {})));
         EXPECT_FALSE(l.settled());  // the unhide is still on its way
         (void)l.on_result(plan->write, {});
         EXPECT_TRUE(l.settled());
     }},
};

TEST(Ledger, DecidesEveryResultAndUndo) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        MailChanges ledger;
        c.run(ledger);
    }
}

}  // namespace
