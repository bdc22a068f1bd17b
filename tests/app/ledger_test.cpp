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

// entry and block_of both use this account, so an entry and the block that goes with it name the
// same one.
const AccountId kAccount("me@example.com");

// The description also decides removed: it is true for every text except exactly "Star". Rewording
// a case's description to or from "Star" therefore changes the entry itself, not just the label
// checked later.
UndoEntry entry(const std::string& thread, const std::string& description = "Archived", bool starred = false) {
    UndoEntry e;
    e.description = description;
    e.effect.row.account_id = kAccount;
    e.effect.row.id = ThreadId(thread);
    e.effect.row.starred = starred;
    e.removed = description != "Star";
    return e;
}

// ok and failed fill in just the first member of Result.
MailChanges::Result ok() { return {true}; }
MailChanges::Result failed() { return {false}; }

// added_locally is true when this block itself put the address on the list. The cases below show
// it carried through to unlist_address on an undo.
MailChanges::Block block_of(const std::string& address, bool added_locally) {
    return {kAccount, address, added_locally, {}};
}

// A change taking the slot whose store write keeps what it did under `key`.
Tag take_kept(MailChanges& l, UndoEntry e, Kind kind, std::uint64_t key,
              std::optional<MailChanges::Block> block = std::nullopt) {
    // The key has to come back with the slot, before any result, because an undo may need to name
    // the stored change while its write is still unanswered. The check is an EXPECT since ASSERT
    // macros cannot be used in a function that returns a value.
    const auto taken = l.take(std::move(e), kind, store::UndoKey{key}, std::move(block));
    EXPECT_EQ(taken.key, store::UndoKey{key});
    return taken.tag;
}

// Returns a copy of the wanted alternative. On a mismatch it records a failure with the index that
// was held and returns a default T, so the case goes on instead of throwing from std::get. Callers
// may bind the result to a const reference, which keeps the returned copy alive.
template <class T>
T as(const MailChanges::Decision& d) {
    EXPECT_TRUE(std::holds_alternative<T>(d)) << "decision #" << d.index();
    return std::holds_alternative<T>(d) ? std::get<T>(d) : T{};
}

// The undo's store half as a label undo of `thread` taking back the change kept under `key`.
void expect_label_undo(const MailChanges::StoreUndo& undo, const std::string& thread, std::uint64_t key) {
    // A failed ASSERT here returns from this helper alone; the calling case carries on with its
    // next line. It keeps std::get below from throwing on another alternative.
    ASSERT_TRUE(std::holds_alternative<MailChanges::UndoLabels>(undo)) << "store undo #" << undo.index();
    const auto& u = std::get<MailChanges::UndoLabels>(undo);
    EXPECT_EQ(u.thread, ThreadId(thread));
    EXPECT_EQ(u.change, store::UndoKey{key});
}

// A case takes its ledger by reference and reports through gtest macros; run returns nothing, so
// an ASSERT inside it ends that case and leaves the rest to run.
struct Case {
    const char* name;
    std::function<void(MailChanges&)> run;
};

const std::vector<Case> kCases = {
    {"a result before its undo: the undo takes back what the store kept for the change",
     [](MailChanges& l) {
         // Key 7 goes in with the change and must come out in the undo's store half, joined to
         // thread t1.
         const Tag a = take_kept(l, entry("t1"), Kind::Labels, 7);
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(a, ok())).current);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         EXPECT_EQ(plan->entry.effect.row.id, ThreadId("t1"));
         expect_label_undo(plan->store, "t1", 7);
         EXPECT_TRUE(plan->write);
         // The undo empties the slot as soon as it is asked for, although its own write has not
         // been answered, so a second undo finds nothing to take.
         EXPECT_FALSE(l.entry());
         EXPECT_FALSE(l.undo());
     }},
    {"an undo before its change's result is asked for at once; the result, kept or failed, decides nothing more",
     [](MailChanges& l) {
         // No result for t1 has arrived when undo is called, so the store half can rest on nothing
         // but key 1 from the take.
         const Tag a = take_kept(l, entry("t1"), Kind::Labels, 1);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         expect_label_undo(plan->store, "t1", 1);
         ASSERT_TRUE(plan->write);
         // The change's late success must not bring it back, since its undo is already out. The
         // ledger stays unsettled until plan->write is answered too.
         EXPECT_TRUE(std::holds_alternative<MailChanges::Nothing>(l.on_result(a, ok())));
         EXPECT_FALSE(l.settled()) << "the undo's write is still on its way";
         // The undo's write has a tag of its own, answered through the same on_result as a
         // change's tag.
         EXPECT_TRUE(std::holds_alternative<MailChanges::Keep>(l.on_result(plan->write, ok())));
         EXPECT_TRUE(l.settled());

         // The same order with a failure as the late result. It gives Nothing rather than a
         // Rollback, because the undo has already handed out the entry to put back.
         const Tag b = take_kept(l, entry("t2"), Kind::Labels, 2);
         auto second = l.undo();
         ASSERT_TRUE(second);
         expect_label_undo(second->store, "t2", 2);
         EXPECT_TRUE(std::holds_alternative<MailChanges::Nothing>(l.on_result(b, failed())));
         (void)l.on_result(second->write, ok());
         EXPECT_TRUE(l.settled());
     }},
    {"the key is handed out with the slot; a change taken without one has nothing to take back in the store",
     [](MailChanges& l) {
         // With an empty key the entry can still be undone, so undo returns a plan, but its store
         // half is monostate.
         const Tag b = l.take(entry("tB"), Kind::Labels, {}).tag;
         (void)l.on_result(b, ok());
         EXPECT_TRUE(std::holds_alternative<std::monostate>(l.undo()->store));
     }},
    {"an undo whose store write failed shows the change again and holds the slot again, to be tried once more",
     [](MailChanges& l) {
         const Tag a = take_kept(l, entry("t1"), Kind::Labels, 3);
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(a, ok())).current);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         // The failed undo write gives a Redo carrying t1's entry, and the slot is filled again.
         // The next undo then names the same key 3 as the first one.
         const auto redo = as<MailChanges::Redo>(l.on_result(plan->write, failed()));
         EXPECT_EQ(redo.entry.effect.row.id, ThreadId("t1"));
         ASSERT_TRUE(l.entry());
         auto again = l.undo();
         ASSERT_TRUE(again);
         expect_label_undo(again->store, "t1", 3);
         // A successful undo write is also a Keep, but with current false, unlike the Keep for the
         // change itself above.
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(again->write, ok())).current == false);
         EXPECT_TRUE(l.settled());
         // A later change holds the slot when the undo fails: the slot stays the later one's.
         const Tag c = take_kept(l, entry("t2"), Kind::Labels, 4);
         (void)l.on_result(c, ok());
         // The undo of t2 empties the slot, then t3 takes it. When the undo's write fails, a Redo
         // still comes back for t2, but putting t2 in the slot would lose the user's way to undo
         // t3.
         auto undo_c = l.undo();
         const Tag d = take_kept(l, entry("t3"), Kind::Labels, 5);
         (void)as<MailChanges::Redo>(l.on_result(undo_c->write, failed()));
         ASSERT_TRUE(l.entry());
         EXPECT_EQ(l.entry()->effect.row.id, ThreadId("t3"));
         (void)d;
     }},
    {"an older change failing while a newer one holds the slot restores only its own thread",
     [](MailChanges& l) {
         // Neither change has a key: a rollback works from the entry the ledger holds, not from
         // anything kept in the store.
         const Tag a = l.take(entry("tA"), Kind::Labels, {}).tag;
         const Tag b = l.take(entry("tB"), Kind::Labels, {}).tag;
         // The tag picks the entry to restore. Tag a gives back tA although tB is the one in the
         // slot.
         const auto& back = as<MailChanges::Rollback>(l.on_result(a, failed()));
         EXPECT_EQ(back.entry.effect.row.id, ThreadId("tA"));
         ASSERT_TRUE(l.entry());
         EXPECT_EQ(l.entry()->effect.row.id, ThreadId("tB"));
         // Its result once more, or one of a change never taken: nothing to restore.
         EXPECT_TRUE(std::holds_alternative<MailChanges::Failed>(l.on_result(a, failed())));
         // The newer one failing empties the slot.
         EXPECT_EQ(as<MailChanges::Rollback>(l.on_result(b, failed())).entry.effect.row.id, ThreadId("tB"));
         // With both changes failed there is nothing left to offer for undo.
         EXPECT_FALSE(l.entry());
     }},
    {"an older change's result while a newer one holds the slot, then undo of the newer before its result",
     [](MailChanges& l) {
         const Tag a = take_kept(l, entry("tA"), Kind::Labels, 1);
         const Tag b = take_kept(l, entry("tB"), Kind::Labels, 2);
         // current is true here even though tB holds the slot, so it must not be read as "this
         // entry is the one undo would take".
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(a, ok())).current);
         // Undo goes by the slot, not by which result has come: tB is taken with key 2 while its
         // own result is still awaited.
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         EXPECT_EQ(plan->entry.effect.row.id, ThreadId("tB"));
         // The newer change is undone in the store too, behind it.
         expect_label_undo(plan->store, "tB", 2);
         EXPECT_TRUE(std::holds_alternative<MailChanges::Nothing>(l.on_result(b, ok())));
     }},
    {"undo before a change's result when an earlier change's result had come",
     [](MailChanges& l) {
         // Key 1 is already confirmed when tB takes the slot with key 2. An undo that used the
         // last confirmed key would take back tA's change in the store while showing tB's entry.
         const Tag a = take_kept(l, entry("tA"), Kind::Labels, 1);
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(a, ok())).current);
         (void)take_kept(l, entry("tB"), Kind::Labels, 2);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         EXPECT_EQ(plan->entry.effect.row.id, ThreadId("tB"));
         // What the newer change did, not the earlier one's outcome.
         expect_label_undo(plan->store, "tB", 2);
     }},
    {"two changes on one thread: each result settles its own entry",
     [](MailChanges& l) {
         // Both entries are for t1, so the thread id cannot tell them apart and the tag must. The
         // results come in reverse order: the archive succeeds first, then the star fails.
         const Tag star = take_kept(l, entry("t1", "Star", false), Kind::Labels, 1);
         const Tag archive = take_kept(l, entry("t1", "Archived", true), Kind::Labels, 2);
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(archive, ok())).current);
         const auto& back = as<MailChanges::Rollback>(l.on_result(star, failed()));
         // The rollback has to carry the star's own row, with starred false; the archive's row has
         // it true. The archive stays in the slot and is undone with its key 2.
         EXPECT_EQ(back.entry.description, "Star");
         EXPECT_FALSE(back.entry.effect.row.starred);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         EXPECT_EQ(plan->entry.description, "Archived");
         expect_label_undo(plan->store, "t1", 2);
     }},
    {"a block undone before its write: the unblock is asked for at once, behind it",
     [](MailChanges& l) {
         // added_locally is true, so the undo also takes the address off the list. Key 4 and the
         // address both travel in the Unblock, ahead of the block's own result.
         const Tag b = take_kept(l, entry("t1", "Block spam@example.com"), Kind::Block, 4,
                                 block_of("spam@example.com", true));
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         EXPECT_TRUE(plan->unlist_address);
         ASSERT_TRUE(std::holds_alternative<MailChanges::Unblock>(plan->store));
         EXPECT_EQ(std::get<MailChanges::Unblock>(plan->store).block, store::UndoKey{4});
         EXPECT_EQ(std::get<MailChanges::Unblock>(plan->store).address, "spam@example.com");
         EXPECT_TRUE(plan->write);
         EXPECT_TRUE(std::holds_alternative<MailChanges::Nothing>(l.on_result(b, ok())));
     }},
    {"undo of a block of an address that was blocked already keeps it on the list",
     [](MailChanges& l) {
         // added_locally is false: the undo still sends an Unblock for key 5, but the address was
         // on the list before this block and must remain there.
         const Tag b = take_kept(l, entry("t1", "Block spam@example.com"), Kind::Block, 5,
                                 block_of("spam@example.com", false));
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(b, ok())).current);
         app::Effect t2;
         t2.row.id = ThreadId("t2");
         // Other rows the block took out of the list are reported under its tag, after its result.
         // The undo returns them with their numbers, so t2 comes back paired with 3.
         l.rows_taken(b, {{3, t2}});
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         EXPECT_FALSE(plan->unlist_address);
         ASSERT_TRUE(std::holds_alternative<MailChanges::Unblock>(plan->store));
         EXPECT_EQ(std::get<MailChanges::Unblock>(plan->store).block, store::UndoKey{5});
         ASSERT_EQ(plan->rows_back.size(), 1u);
         EXPECT_EQ(plan->rows_back[0].first, 3u);
         // A failed block of an address it did not add leaves the list alone too.
         const Tag again =
             l.take(entry("t3", "Block spam@example.com"), Kind::Block, {}, block_of("spam@example.com", false)).tag;
         EXPECT_FALSE(as<MailChanges::Rollback>(l.on_result(again, failed())).unlist_address);
     }},
    {"a trashed queued message: its undo restores what the store kept of the send",
     [](MailChanges& l) {
         // For Kind::Send the key becomes the RestoreSend's cancel, and the entry's thread id
         // becomes its placeholder.
         const Tag t = take_kept(l, entry("outbox:1", "Trashed"), Kind::Send, 6);
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(t, ok())).current);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         ASSERT_TRUE(std::holds_alternative<MailChanges::RestoreSend>(plan->store));
         EXPECT_EQ(std::get<MailChanges::RestoreSend>(plan->store).cancel, store::UndoKey{6});
         EXPECT_EQ(std::get<MailChanges::RestoreSend>(plan->store).placeholder, ThreadId("outbox:1"));
     }},
    {"a snooze's undo puts the thread state back at once, whatever its result",
     [](MailChanges& l) {
         // This change has no key either, yet its undo has a store half: Kind::Hide gives an
         // Unhide, where Kind::Labels without a key gives monostate.
         const Tag h = l.take(entry("t1", "Snoozed"), Kind::Hide, {}).tag;
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         ASSERT_TRUE(std::holds_alternative<MailChanges::Unhide>(plan->store));
         EXPECT_TRUE(plan->write);
         EXPECT_TRUE(std::holds_alternative<MailChanges::Nothing>(l.on_result(h, ok())));
         EXPECT_FALSE(l.settled());  // the unhide is still on its way
         (void)l.on_result(plan->write, {});
         // The snooze's own success did not settle the ledger; the answer to the unhide does.
         EXPECT_TRUE(l.settled());
     }},
};

TEST(Ledger, DecidesEveryResultAndUndo) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new ledger for every case, so the slot and unanswered writes do not carry over and
        // cases can reuse keys such as 1 and 2.
        MailChanges ledger;
        c.run(ledger);
    }
}

}  // namespace
