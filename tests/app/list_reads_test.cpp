// The reads of thread lists on their own (no kit): which list a thread belongs to, as
// the store lists it; what a read shows of the edits it may lack; and reads of one list
// made once more rather than again and again.

#include "app/list_reads.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/runtime.h"
#include "store/store.h"
#include "support/mail_fixture.h"

namespace {

using app::Effect;
using app::Flag;
using app::ListKey;
using app::ListReads;
using app::Tag;
using core::types::AccountId;
using core::types::LabelId;
using core::types::Thread;
using core::types::ThreadId;

// Two accounts, so that threads with equal ids can be told apart. row() uses kMe unless told
// otherwise.
const AccountId kMe("me@example.com");
const AccountId kWork("work@example.com");

// The account is part of the key because t1 is seeded in both accounts; by id alone the two would
// count as one thread.
std::string key_of(const Thread& t) { return t.account_id.value + "/" + t.id.value; }

// Checks app::belongs against the store's own query for 24 lists: three account choices times
// eight labels. If the two disagree, a thread could show in a list after an edit and vanish at the
// next read, or the other way round.
TEST(ListMembership, AgreesWithTheStoresListQuery) {
    auto store = store::Store::open_in_memory().value();
    using Seed = std::pair<AccountId, std::vector<Thread>>;
    // Seven threads: five for kMe and two for kWork. They cover threads outside the inbox, a label
    // that is not a system one, and the Trash and Spam labels.
    const std::vector<Seed> seeds = {
        {kMe,
         {app_test::make_thread(kMe.value, "t1", {"INBOX", "UNREAD"}),
          app_test::make_thread(kMe.value, "t2", {"INBOX", "STARRED"}),
          app_test::make_thread(kMe.value, "t3", {"STARRED"}),  // archived, starred
          app_test::make_thread(kMe.value, "t4", {"TRASH"}),
          app_test::make_thread(kMe.value, "t5", {"INBOX", "Label_7"})}},
        // The same thread id in another account is another thread.
        {kWork,
         {app_test::make_thread(kWork.value, "t1", {"INBOX"}), app_test::make_thread(kWork.value, "t6", {"SPAM"})}},
    };
    for (const auto& [account, threads] : seeds) {
        auto copy = threads;
        ASSERT_TRUE(platform::runtime::block_on(store.upsert_threads(account, copy)));
    }
    // Snoozed: out of the inbox, in its other lists still.
    ASSERT_TRUE(platform::runtime::block_on(
        store.hide_thread(kMe, ThreadId("t5"), core::types::HideKind::Snoozed, 1'900'000'000, false, 1'800'000'000)));
    // With neither account nor label the query returns the whole pool that belongs() is tried on.
    // The count of 7 matters: a thread missing here, such as the snoozed t5 or the trashed t4,
    // would never be tested below.
    const auto every = platform::runtime::block_on(store.list_threads(std::nullopt, std::nullopt)).value();
    ASSERT_EQ(every.size(), 7u);

    for (const std::optional<AccountId>& account :
         {std::optional<AccountId>{}, std::optional(kMe), std::optional(kWork)})
        for (const char* label : {"", "INBOX", "STARRED", "UNREAD", "TRASH", "SPAM", "Label_7", "SENT"}) {
            // The blank label becomes nullopt, which asks for all mail. No seeded thread carries
            // SENT, so for that label both sides must come out empty.
            const ListKey list{account, *label ? std::optional(LabelId(label)) : std::nullopt};
            SCOPED_TRACE(
                fmt::format("{} / {}", account ? account->value : "every account", *label ? label : "all mail"));
            std::vector<std::string> want, got;
            for (const auto& t : platform::runtime::block_on(store.list_threads(list.account, list.label)).value())
                want.push_back(key_of(t));
            // The same seven threads are filtered by belongs() alone, without asking the store
            // again.
            for (const auto& t : every)
                if (app::belongs(t, list)) got.push_back(key_of(t));
            // Both sides are sorted because this test compares membership, not the order the store
            // lists threads in.
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want);
        }
}

// A listed thread of the account, `date` seconds into the list's day.
Thread row(const std::string& id, std::int64_t date, std::vector<std::string> labels, const AccountId& account = kMe) {
    Thread t;
    t.account_id = account;
    t.id = ThreadId(id);
    // A larger date is a newer thread, and lists here run newest first: 30 comes before 20.
    t.last_message_date = 1'700'000'000 + date;
    for (auto& l : labels) t.label_ids.emplace_back(l);
    // The flags are derived from the labels, so a row never says STARRED in one place and
    // unstarred in the other.
    t.starred = std::find(labels.begin(), labels.end(), "STARRED") != labels.end();
    t.unread = std::find(labels.begin(), labels.end(), "UNREAD") != labels.end();
    return t;
}

// The rows as "id", with "*" for a star, "+" for unread, and "@work" for the other account.
std::vector<std::string> shown(const std::vector<Thread>& rows) {
    std::vector<std::string> out;
    for (const auto& t : rows)
        out.push_back(t.id.value + (t.account_id == kWork ? "@work" : "") + (t.starred ? "*" : "") +
                      (t.unread ? "+" : ""));
    return out;
}

// No account is set in these three keys, so they span both accounts; kAllMail leaves out the label
// as well.
const ListKey kInbox{std::nullopt, LabelId("INBOX")};
const ListKey kStarred{std::nullopt, LabelId("STARRED")};
const ListKey kAllMail{};

// The two label lists are those to add, none here, and those to remove. Taking INBOX away is what
// moves the thread out of the Inbox while its other labels stay.
Effect archive(const Thread& t) { return app::label_change(t, {}, {LabelId("INBOX")}); }
Effect star(const Thread& t) { return app::flag_change(t, Flag::Star, true); }

// show() changes rows in place, applying the edits this read may lack, and ends the read. rows is
// taken by value, so a case can pass literals.
std::vector<std::string> read_back(ListReads& l, Tag read, std::vector<Thread> rows) {
    l.show(read, rows);
    return shown(rows);
}

// run plays one order of asks and edits and returns the rows as shown() writes them; want is
// compared with that, order included.
struct ReadCase {
    const char* name;
    std::function<std::vector<std::string>(ListReads&)> run;
    std::vector<std::string> want;
};

const std::vector<ReadCase> kReads = {
    {"an archive reaches a read of the Inbox asked before it, whatever list it was made on",
     [](ListReads& l) {
         // Asking comes before the edit, so the store may have answered without it. The rows
         // passed in stand for such an answer: t1 is still there and has to be taken out, which
         // leaves t2.
         const Tag inbox = l.ask(kInbox);
         l.edited(archive(row("t1", 30, {"INBOX", "STARRED"})), Tag{1});
         return read_back(l, inbox, {row("t1", 30, {"INBOX", "STARRED"}), row("t2", 20, {"INBOX"})});
     },
     {"t2"}},
    {"the same archive leaves the thread in a read of Starred",
     [](ListReads& l) {
         // The thread still has STARRED after losing INBOX, so the list's own rule keeps it.
         const Tag starred = l.ask(kStarred);
         l.edited(archive(row("t1", 30, {"INBOX", "STARRED"})), Tag{1});
         return read_back(l, starred, {row("t1", 30, {"INBOX", "STARRED"})});
     },
     {"t1*"}},
    {"a star made on the Inbox changes the thread in a read of All Mail",
     [](ListReads& l) {
         // Starring does not change whether t1 belongs to All Mail, so the row stays second and
         // only gains its star.
         const Tag all = l.ask(kAllMail);
         l.edited(star(row("t1", 30, {"INBOX"})), Tag{1});
         return read_back(l, all, {row("t2", 40, {}), row("t1", 30, {"INBOX"})});
     },
     {"t2", "t1*"}},
    {"a star brings the thread into a read of Starred that lacks it, at its place by date",
     [](ListReads& l) {
         // The read returned dates 30 and 10. The starred t2 has date 20 and now belongs to the
         // list, so it is put between them instead of at an end.
         const Tag starred = l.ask(kStarred);
         l.edited(star(row("t2", 20, {"INBOX"})), Tag{1});
         return read_back(l, starred, {row("t1", 30, {"STARRED"}), row("t3", 10, {"STARRED"})});
     },
     {"t1*", "t2*", "t3*"}},
    {"a thread that leaves and comes back carries every flag the edits left on it",
     [](ListReads& l) {
         // Three edits of one thread are played in order over a row that has none of them: the
         // star, the archive that takes it out, and the reversal that brings it back. It must
         // return with its star, not as the store read it.
         const Tag inbox = l.ask(kInbox);
         const Thread t1 = row("t1", 30, {"INBOX"});
         const Effect starred = star(t1);
         l.edited(starred, Tag{1});
         const Effect archived = archive(starred.row);
         l.edited(archived, Tag{2});
         l.edited(app::reversal(archived, {}, archived.row));
         return read_back(l, inbox, {t1, row("t2", 20, {"INBOX"})});
     },
     {"t1*", "t2"}},
    {"search results keep every thread found and take only its flags",
     [](ListReads& l) {
         // A search has no label rule to test against. The archive therefore does not remove t1,
         // the star still marks it, and t9 is not added, although it is newer, because the search
         // did not find it.
         const Tag search = l.ask_search();
         l.edited(archive(row("t1", 30, {"INBOX"})), Tag{1});
         l.edited(star(row("t1", 30, {"INBOX"})), Tag{2});
         l.edited(star(row("t9", 50, {"INBOX"})), Tag{3});
         return read_back(l, search, {row("t1", 30, {"INBOX"})});
     },
     {"t1*"}},
    {"a thread of another account with the same id is another thread",
     [](ListReads& l) {
         // Both rows have the id t1, but the archive was made in kMe, so the kWork row must stay.
         const Tag inbox = l.ask(kInbox);
         l.edited(archive(row("t1", 30, {"INBOX"})), Tag{1});
         return read_back(l, inbox, {row("t1", 30, {"INBOX"}, kWork), row("t1", 30, {"INBOX"})});
     },
     {"t1@work"}},
    {"a read asked for once the store held the edits is shown as read",
     [](ListReads& l) {
         // One edit lies between two reads of the same list. The first was asked before stamp()
         // and has the archive applied, so it comes out empty; the second was asked after it and
         // is taken as the store gave it.
         const Tag before = l.ask(kInbox);
         l.edited(archive(row("t1", 30, {"INBOX"})), Tag{1});
         l.stamp();
         const Tag after = l.ask(kInbox);
         EXPECT_EQ(read_back(l, before, {row("t1", 30, {"INBOX"})}), std::vector<std::string>{});
         // The thread came back to the inbox since (a sync pass, say).
         return read_back(l, after, {row("t1", 30, {"INBOX"})});
     },
     {"t1"}},
};

TEST(ListReads, AReadShowsWithTheEditsItMayLack) {
    for (const auto& c : kReads) {
        SCOPED_TRACE(c.name);
        // A new ListReads for each case, since kept edits and reads on their way would otherwise
        // reach the next one.
        ListReads reads;
        EXPECT_EQ(c.run(reads), c.want);
    }
}

// Follows the number of kept edits. An edit kept too long would be applied over newer store data,
// and one dropped too early would leave a late read showing the old state.
TEST(ListReads, EditsAreForgottenOnceNoReadOnItsWayCanLackThem) {
    ListReads l;
    // Two reads are on their way when the edit is made, so both may have been answered without it.
    const Tag first = l.ask(kInbox);
    const Tag search = l.ask_search();
    l.edited(archive(row("t1", 30, {"INBOX"})), Tag{1});
    l.stamp();
    std::vector<Thread> rows;
    l.show(first, rows);
    EXPECT_EQ(l.edits_kept(), 1u) << "the search on its way may lack it too";
    // dropped() ends a read that will not be shown. It counts like show() here: with the last such
    // read gone the edit goes too, and the number falls from 1 to 0.
    l.dropped(search);
    EXPECT_EQ(l.edits_kept(), 0u);
    // Nothing on its way to the store and no read on its way: nothing to keep.
    l.edited(archive(row("t2", 20, {"INBOX"})), Tag{2});
    l.stamp();
    EXPECT_EQ(l.edits_kept(), 0u);
}

// While a list is being read, further asks for it return no tag and are remembered as one debt.
// Without that, a burst of changes would start a read for each.
TEST(ListReads, AskingForAListOnItsWayMakesOneMoreReadWhenItLands) {
    ListReads l;
    const auto first = l.ask_whole(kInbox);
    ASSERT_TRUE(first);
    // Two asks are turned away, yet owed() answers true just once after the read lands, so they
    // cost one more read, not two.
    EXPECT_FALSE(l.ask_whole(kInbox));
    EXPECT_FALSE(l.ask_whole(kInbox));
    std::vector<Thread> rows;
    l.show(*first, rows);
    EXPECT_TRUE(l.owed(*first));
    EXPECT_FALSE(l.owed(*first)) << "once";
    const auto second = l.ask_whole(kInbox);
    ASSERT_TRUE(second);
    // Tags grow with each read, so a later one can be told from an earlier one.
    EXPECT_GT(*second, *first);
    l.show(*second, rows);
    // Nobody asked while the second read was out, so nothing is owed and the chain of reads ends.
    EXPECT_FALSE(l.owed(*second));

    // Another list asked for between them: each is read, none owed.
    const auto inbox = l.ask_whole(kInbox);
    // Asking for Starred in between means the next ask for the Inbox is not turned away but gets a
    // tag of its own. The first Inbox read then owes nothing, because the newer read has already
    // been made.
    const auto starred = l.ask_whole(kStarred);
    const auto again = l.ask_whole(kInbox);
    EXPECT_TRUE(inbox && starred && again);
    EXPECT_FALSE(l.owed(*inbox));
}

}  // namespace
