// The ledger of mail changes on its own (no store, no kit): what each result, undo and
// list read decides, in the orders they can arrive in.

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
using app::Flag;
using app::ListEdit;
using app::ListKey;
using core::types::Thread;

const AccountId kAccount("me@example.com");

UndoEntry entry(const std::string& thread, const std::string& description = "Archived", bool starred = false) {
    UndoEntry e;
    e.description = description;
    e.thread.account_id = kAccount;
    e.thread.id = ThreadId(thread);
    e.thread.starred = starred;
    e.removed = description != "Star";
    return e;
}

MailChanges::Result ok() { return {true}; }
MailChanges::Result failed() { return {false}; }

MailChanges::Block block_of(const std::string& address, bool added_locally) {
    return {kAccount, address, added_locally, {}};
}

// A change taking the slot whose store write keeps what it did under `key`.
Tag take_kept(MailChanges& l, UndoEntry e, Kind kind, std::uint64_t key,
              std::optional<MailChanges::Block> block = std::nullopt) {
    const Tag tag = l.take(std::move(e), kind, std::move(block));
    EXPECT_EQ(l.keep_as(tag, store::UndoKey{key}), store::UndoKey{key});
    return tag;
}

template <class T>
T as(const MailChanges::Decision& d) {
    EXPECT_TRUE(std::holds_alternative<T>(d)) << "decision #" << d.index();
    return std::holds_alternative<T>(d) ? std::get<T>(d) : T{};
}

// The undo's store half as a label undo of `thread` taking back the change kept under `key`.
void expect_label_undo(const MailChanges::StoreUndo& undo, const std::string& thread, std::uint64_t key) {
    ASSERT_TRUE(std::holds_alternative<MailChanges::UndoLabels>(undo)) << "store undo #" << undo.index();
    const auto& u = std::get<MailChanges::UndoLabels>(undo);
    EXPECT_EQ(u.thread, ThreadId(thread));
    EXPECT_EQ(u.change, store::UndoKey{key});
}

struct Case {
    const char* name;
    std::function<void(MailChanges&)> run;
};

const std::vector<Case> kCases = {
    {"a result before its undo: the undo takes back what the store kept for the change",
     [](MailChanges& l) {
         const Tag a = take_kept(l, entry("t1"), Kind::Labels, 7);
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(a, ok())).current);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         EXPECT_EQ(plan->entry.thread.id, ThreadId("t1"));
         expect_label_undo(plan->store, "t1", 7);
         EXPECT_TRUE(plan->write);
         EXPECT_FALSE(l.entry());
         EXPECT_FALSE(l.undo());
     }},
    {"an undo before its change's result is asked for at once; the result, kept or failed, decides nothing more",
     [](MailChanges& l) {
         const Tag a = take_kept(l, entry("t1"), Kind::Labels, 1);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         expect_label_undo(plan->store, "t1", 1);
         ASSERT_TRUE(plan->write);
         EXPECT_TRUE(std::holds_alternative<MailChanges::Nothing>(l.on_result(a, ok())));
         EXPECT_FALSE(l.settled()) << "the undo's write is still on its way";
         EXPECT_TRUE(std::holds_alternative<MailChanges::Keep>(l.on_result(plan->write, ok())));
         EXPECT_TRUE(l.settled());

         const Tag b = take_kept(l, entry("t2"), Kind::Labels, 2);
         auto second = l.undo();
         ASSERT_TRUE(second);
         expect_label_undo(second->store, "t2", 2);
         EXPECT_TRUE(std::holds_alternative<MailChanges::Nothing>(l.on_result(b, failed())));
         (void)l.on_result(second->write, ok());
         EXPECT_TRUE(l.settled());
     }},
    {"only the slot's change gets a key kept for its undo",
     [](MailChanges& l) {
         const Tag a = l.take(entry("tA"), Kind::Labels);
         const Tag b = l.take(entry("tB"), Kind::Labels);
         EXPECT_FALSE(l.keep_as(a, store::UndoKey{1})) << "no longer in the slot";
         EXPECT_FALSE(l.keep_as(l.write(), store::UndoKey{2})) << "a write of no change";
         (void)l.on_result(b, ok());
         EXPECT_FALSE(l.keep_as(b, store::UndoKey{3})) << "its write is done";
         // Without a key there is nothing for the store to take back.
         EXPECT_TRUE(std::holds_alternative<std::monostate>(l.undo()->store));
     }},
    {"an older change failing while a newer one holds the slot restores only its own thread",
     [](MailChanges& l) {
         const Tag a = l.take(entry("tA"), Kind::Labels);
         const Tag b = l.take(entry("tB"), Kind::Labels);
         const auto& back = as<MailChanges::Rollback>(l.on_result(a, failed()));
         EXPECT_EQ(back.entry.thread.id, ThreadId("tA"));
         ASSERT_TRUE(l.entry());
         EXPECT_EQ(l.entry()->thread.id, ThreadId("tB"));
         // Its result once more, or one of a change never taken: nothing to restore.
         EXPECT_TRUE(std::holds_alternative<MailChanges::Failed>(l.on_result(a, failed())));
         // The newer one failing empties the slot.
         EXPECT_EQ(as<MailChanges::Rollback>(l.on_result(b, failed())).entry.thread.id, ThreadId("tB"));
         EXPECT_FALSE(l.entry());
     }},
    {"an older change's result while a newer one holds the slot, then undo of the newer before its result",
     [](MailChanges& l) {
         const Tag a = take_kept(l, entry("tA"), Kind::Labels, 1);
         const Tag b = take_kept(l, entry("tB"), Kind::Labels, 2);
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(a, ok())).current);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         EXPECT_EQ(plan->entry.thread.id, ThreadId("tB"));
         // The newer change is undone in the store too, behind it.
         expect_label_undo(plan->store, "tB", 2);
         EXPECT_TRUE(std::holds_alternative<MailChanges::Nothing>(l.on_result(b, ok())));
     }},
    {"two changes on one thread: each result settles its own entry",
     [](MailChanges& l) {
         const Tag star = take_kept(l, entry("t1", "Star", false), Kind::Labels, 1);
         const Tag archive = take_kept(l, entry("t1", "Archived", true), Kind::Labels, 2);
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(archive, ok())).current);
         const auto& back = as<MailChanges::Rollback>(l.on_result(star, failed()));
         EXPECT_EQ(back.entry.description, "Star");
         EXPECT_FALSE(back.entry.thread.starred);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         EXPECT_EQ(plan->entry.description, "Archived");
         expect_label_undo(plan->store, "t1", 2);
     }},
    {"a block undone before its write: the unblock is asked for at once, behind it",
     [](MailChanges& l) {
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
         const Tag b = take_kept(l, entry("t1", "Block spam@example.com"), Kind::Block, 5,
                                 block_of("spam@example.com", false));
         EXPECT_TRUE(as<MailChanges::Keep>(l.on_result(b, ok())).current);
         core::types::Thread t2;
         t2.id = ThreadId("t2");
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
             l.take(entry("t3", "Block spam@example.com"), Kind::Block, block_of("spam@example.com", false));
         EXPECT_FALSE(as<MailChanges::Rollback>(l.on_result(again, failed())).unlist_address);
     }},
    {"a trashed queued message: its undo restores what the store kept of the send",
     [](MailChanges& l) {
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
         const Tag h = l.take(entry("t1", "Snoozed"), Kind::Hide);
         auto plan = l.undo();
         ASSERT_TRUE(plan);
         ASSERT_TRUE(std::holds_alternative<MailChanges::Unhide>(plan->store));
         EXPECT_TRUE(plan->write);
         EXPECT_TRUE(std::holds_alternative<MailChanges::Nothing>(l.on_result(h, ok())));
         EXPECT_FALSE(l.settled());  // the unhide is still on its way
         (void)l.on_result(plan->write, {});
         EXPECT_TRUE(l.settled());
     }},
};

TEST(Ledger, DecidesEveryResultUndoAndListRead) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        MailChanges ledger;
        c.run(ledger);
    }
}

}  // namespace

namespace {

// A listed thread of the account, `date` seconds into the list's day.
Thread row(const std::string& id, std::int64_t date, bool starred = false, bool unread = false) {
    Thread t;
    t.account_id = kAccount;
    t.id = ThreadId(id);
    t.subject = id;
    t.last_message_date = 1'700'000'000 + date;
    t.starred = starred;
    t.unread = unread;
    return t;
}

// The rows of a list as "id" with "*" for a star and "+" for unread.
std::vector<std::string> shown(const std::vector<Thread>& rows) {
    std::vector<std::string> out;
    for (const auto& t : rows) out.push_back(t.id.value + (t.starred ? "*" : "") + (t.unread ? "+" : ""));
    return out;
}

// The list shows its own edits: what the user did on screen is made again on the rows of
// a read that may not hold it yet.
struct ReadCase {
    const char* name;
    std::function<std::vector<std::string>(MailChanges&)> run;
    std::vector<std::string> want;
};

using Rows = std::vector<Thread>;

std::vector<std::string> read_back(MailChanges& l, Tag read, Rows rows) {
    l.on_list_read(read, rows);
    return shown(rows);
}

const std::vector<ReadCase> kReads = {
    {"a read asked for before an archive shows without the thread",
     [](MailChanges& l) {
         l.reading(Tag{1});
         (void)l.take(entry("t1"), Kind::Labels);
         l.edited(ListEdit::leave(row("t1", 30)));
         return read_back(l, Tag{1}, {row("t1", 30), row("t2", 20)});
     },
     {"t2"}},
    {"a read asked for while the archive was being written does not get the thread back",
     [](MailChanges& l) {
         const Tag a = l.take(entry("t1"), Kind::Labels);
         l.edited(ListEdit::leave(row("t1", 30)));
         l.reading(Tag{1});
         (void)l.on_result(a, ok());
         return read_back(l, Tag{1}, {row("t1", 30), row("t2", 20)});
     },
     {"t2"}},
    {"once the store holds a change, later reads are shown as read (the thread came back since)",
     [](MailChanges& l) {
         const Tag a = l.take(entry("t1"), Kind::Labels);
         l.edited(ListEdit::leave(row("t1", 30)));
         (void)l.on_result(a, ok());
         l.reading(Tag{1});
         return read_back(l, Tag{1}, {row("t1", 30), row("t2", 20)});
     },
     {"t1", "t2"}},
    {"an undo brings the thread back at its place by date, in a read that lacks it",
     [](MailChanges& l) {
         l.reading(Tag{1});
         (void)l.take(entry("t2"), Kind::Labels);
         l.edited(ListEdit::leave(row("t2", 20)));
         auto plan = l.undo();
         l.edited(ListEdit::back(row("t2", 20)));
         return read_back(l, Tag{1}, {row("t1", 30), row("t3", 10)});
     },
     {"t1", "t2", "t3"}},
    {"an archive and its undo on a read that still holds the thread keep the row as read",
     [](MailChanges& l) {
         l.reading(Tag{1});
         (void)l.take(entry("t2"), Kind::Labels);
         l.edited(ListEdit::leave(row("t2", 20)));
         (void)l.undo();
         l.edited(ListEdit::back(row("t2", 20)));
         Thread newer = row("t2", 20, false, true);  // a message came meanwhile
         return read_back(l, Tag{1}, {row("t1", 30), newer, row("t3", 10)});
     },
     {"t1", "t2+", "t3"}},
    {"a star and a read state change in place, each only its own flag",
     [](MailChanges& l) {
         l.reading(Tag{1});
         (void)l.take(entry("t1", "Star"), Kind::Labels);
         l.edited(ListEdit::set(Flag::Star, row("t1", 30, true, false)));
         (void)l.write();
         l.edited(ListEdit::set(Flag::Unread, row("t2", 20, false, false)));
         return read_back(l, Tag{1}, {row("t1", 30, false, true), row("t2", 20, true, true)});
     },
     {"t1*+", "t2*"}},
    {"a star on a thread a later change took out leaves it out",
     [](MailChanges& l) {
         l.reading(Tag{1});
         (void)l.take(entry("t1", "Star"), Kind::Labels);
         l.edited(ListEdit::set(Flag::Star, row("t1", 30, true)));
         (void)l.take(entry("t1"), Kind::Labels);
         l.edited(ListEdit::leave(row("t1", 30, true)));
         return read_back(l, Tag{1}, {row("t1", 30), row("t2", 20)});
     },
     {"t2"}},
    {"an older read shows while a later one is on its way, and both hold the change",
     [](MailChanges& l) {
         l.reading(Tag{1});
         (void)l.take(entry("t1"), Kind::Labels);
         l.edited(ListEdit::leave(row("t1", 30)));
         l.reading(Tag{2});
         auto first = read_back(l, Tag{1}, {row("t1", 30), row("t2", 20)});
         EXPECT_EQ(first, (std::vector<std::string>{"t2"}));
         return read_back(l, Tag{2}, {row("t1", 30), row("t2", 20)});
     },
     {"t2"}},
    {"an archive in the inbox does not take the thread out of a read of another list",
     [](MailChanges& l) {
         const ListKey inbox{std::nullopt, LabelId("INBOX")};
         l.reading(Tag{1}, inbox);
         (void)read_back(l, Tag{1}, {row("t1", 30, true)});
         (void)l.take(entry("t1"), Kind::Labels);
         l.edited(ListEdit::leave(row("t1", 30, true)));
         l.reading(Tag{2}, {std::nullopt, LabelId("STARRED")});
         auto starred = read_back(l, Tag{2}, {row("t1", 30, true)});
         EXPECT_EQ(starred, (std::vector<std::string>{"t1*"}));
         l.reading(Tag{3}, inbox);
         return read_back(l, Tag{3}, {row("t1", 30, true)});
     },
     {}},
};

TEST(Ledger, AListReadShowsWithTheEditsItMayLack) {
    for (const auto& c : kReads) {
        SCOPED_TRACE(c.name);
        MailChanges ledger;
        EXPECT_EQ(c.run(ledger), c.want);
    }
}

}  // namespace
