// The thread list shown, through the update loop on a store file: a thread taken back
// goes where it belongs, a change reaches threads no row shows, rows are named by
// account and id, search results count as shown, a failed undo takes itself back, keys
// typed while a list is on its way wait for it, and a sent placeholder stays gone. And
// the rules of the list's pieces that these rest on.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "app/shown_list.h"
#include "app/triage.h"
#include "support/mail_fixture.h"

namespace {

namespace m = app::message;
using app::command::Action;
using app_test::MailApp;
using app_test::make_thread;
using core::types::AccountId;
using core::types::LabelId;
using core::types::Thread;
using core::types::ThreadId;
using Ids = std::vector<std::string>;

// Two accounts whose threads may share ids; the list shows the first one's Inbox.
struct TwoAccounts : MailApp {
    AccountId other{"you@example.com"};
    // Kept as a shared_ptr so that the app's provider map and the tests use the same model:
    // seed_all writes into it after the constructor has registered it.
    std::shared_ptr<app_test::ServerModel> other_mail = std::make_shared<app_test::ServerModel>();

    TwoAccounts() {
        app.accounts.push_back(core::types::Account{other, "you@example.com", "You"});
        app.mail_providers[other] = other_mail;
        app.runs.signed_in(other);
        // Narrows the list to the first account; all_accounts clears this again for the cases that
        // need rows from both.
        app.account_scope.one = account;
    }
    // Threads "account/id", newest first, each with its labels and sender.
    struct Seed {
        std::string account;  // empty: the first account
        std::string id;
        std::vector<std::string> labels;
        std::string from = "ann@example.com";
    };
    void seed_all(const std::vector<Seed>& seeds) {
        // The first seed gets the newest date and each later one is 60 seconds older: three seeds
        // end in 1'700'000'000, 1'699'999'940 and 1'699'999'880. Cases rely on this order, since
        // the first seed is the top row that a key press acts on.
        std::int64_t date = 1'700'000'000;
        for (const auto& s : seeds) {
            // The owner also picks the server model further down, so the store and that account's
            // server start out with the same thread.
            const AccountId owner = s.account.empty() ? account : AccountId(s.account);
            Thread t = make_thread(owner.value, s.id, s.labels, s.from);
            t.last_message_date = date;
            for (auto& msg : t.messages) msg.date = date;
            date -= 60;
            auto copy = std::vector<Thread>{t};
            EXPECT_TRUE(platform::runtime::block_on(app.store.upsert_threads(owner, copy)));
            (owner == account ? *mail : *other_mail).server[t.id.value] = t;
        }
        list_shown();
    }
    // Every account's threads are listed.
    void all_accounts() {
        app.account_scope.one.reset();
        list_shown();
    }
    void list_shown() {
        // Reads the store directly for the scope and label now current, then passes the rows to
        // the app under a new read number, without a key press.
        auto rows = platform::runtime::block_on(app.store.list_threads(app.account_scope.one, app.current_label));
        app.show_list(app.next_list_read(), rows.value());
    }
    // Dispatches at once but returns the task unrun, so a case can run its work and hold back the
    // messages; press runs it through to the end.
    app::Task key(Action::Kind kind) { return app.dispatch(Action(kind)); }
    void press(Action::Kind kind) { settle(key(kind)); }
    // Delivers messages held back, and everything they lead to.
    void deliver(std::vector<app::Message> held) {
        // Each message and what follows from it is settled before the next one is handed over,
        // which keeps the order in which they were sent.
        for (auto& msg : held) settle(app.update(std::move(msg)));
    }
    // Asks the store, not the list shown. A thread that is gone gives "(none)", while one that
    // exists without labels gives an empty list, so a check for Ids{} also proves that the thread
    // is still there.
    std::vector<std::string> labels(const std::string& owner, const std::string& id) {
        auto t = platform::runtime::block_on(app.store.get_thread(AccountId(owner), ThreadId(id))).value();
        return t ? app_test::sorted_labels(*t) : std::vector<std::string>{"(none)"};
    }
    void sql(const std::string& text) {
        auto r = platform::runtime::block_on(
            app.store.with_conn([text](store::db::Connection& c) { return c.exec(text); }));
        // A failed ASSERT leaves only this helper; the calling case carries on with the failure
        // recorded.
        ASSERT_TRUE(r) << r.error().display();
    }
};

// The rows as "account/id", in order.
Ids listed(const app::App& a) {
    // The account is part of each entry because two accounts may hold the same thread id, and the
    // id alone would not tell which row is left.
    Ids out;
    for (const auto& t : a.threads) out.push_back(t.account_id.value + "/" + t.id.value);
    return out;
}

const std::string me = "me@example.com";
const std::string you = "you@example.com";

// One run through the update loop: seeds fill the store and the Inbox is shown, act drives the
// app, then the rows must equal listed, and check looks at whatever else matters. Cases with
// nothing more to look at leave check out and get the empty default.
struct Case {
    const char* name;
    std::vector<TwoAccounts::Seed> seeds;
    std::function<void(TwoAccounts&)> act;
    Ids listed;
    std::function<void(TwoAccounts&)> check = [](TwoAccounts&) {};
};

// Where order matters, a case calls app_test::run on a key's task and keeps the messages: the read
// has then done its work but the app has not heard of it. Delivering them later plays the part of
// a slow read or a late failure.
std::vector<Case> cases() {
    return {
        {"archive in the Inbox, g s, undo: the Starred list does not list the thread, which is not starred",
         {{"", "t1", {"INBOX"}}, {"", "t2", {"INBOX", "STARRED"}}},
         [](TwoAccounts& f) {
             f.press(Action::Archive);
             f.press(Action::GoStarred);
             f.press(Action::Undo);
         },
         {me + "/t2"},
         [](TwoAccounts& f) { EXPECT_EQ(f.labels(me, "t1"), Ids{"INBOX"}); }},
        {"trash, g #, undo: the Trash list does not keep the thread, which left the Trash",
         {{"", "t1", {"INBOX"}}},
         [](TwoAccounts& f) {
             f.press(Action::Trash);
             f.press(Action::GoTrash);
             // Without this the empty list expected at the end would also pass if the thread had
             // not reached the Trash list at all.
             ASSERT_EQ(listed(f.app), Ids{me + "/t1"});
             f.press(Action::Undo);
         },
         {}},
        {"a refused archive whose failure lands while Starred shows: Starred does not list it",
         {{"", "t1", {"INBOX"}}, {"", "t2", {"INBOX", "STARRED"}}},
         [](TwoAccounts& f) {
             auto done = app_test::only<m::MutationDone>(app_test::run(f.key(Action::Archive))).at(0);
             f.press(Action::GoStarred);
             // The work itself went through; only the message is changed to report a failure, and
             // it is delivered after the list has moved on to Starred.
             done.result = core::AppError::database("disk says no");
             f.deliver({done});
         },
         {me + "/t2"}},
        {"dismiss, g s, undo: Starred does not list the thread",
         {{"", "t1", {"INBOX"}}, {"", "t2", {"INBOX", "STARRED"}}},
         [](TwoAccounts& f) {
             f.press(Action::Dismiss);
             f.press(Action::GoStarred);
             f.press(Action::Undo);
         },
         {me + "/t2"}},
        {"block, g s, undo: Starred does not list the thread",
         {{"", "t1", {"INBOX"}}, {"", "t2", {"INBOX", "STARRED"}, "bob@example.com"}},
         [](TwoAccounts& f) {
             // The top row t1 is from ann, the default sender, while t2 is from bob, so the block
             // concerns t1 alone.
             f.press(Action::BlockSender);
             f.press(Action::GoStarred);
             f.press(Action::Undo);
         },
         {me + "/t2"}},
        {"a block whose result lands while the Inbox read is on its way: the Inbox lacks the sender's other thread",
         {{"", "t1", {"INBOX", "STARRED"}}, {"", "t3", {"INBOX"}}, {"", "t2", {"INBOX"}, "bob@example.com"}},
         [](TwoAccounts& f) {
             f.press(Action::GoStarred);
             ASSERT_EQ(listed(f.app), Ids{me + "/t1"});
             // The read runs before the block, so its rows date from when t1 and t3 were still in
             // the Inbox. Delivered after the block, they must not bring ann's threads back, which
             // leaves bob's t2.
             auto inbox_read = app_test::run(f.key(Action::GoInbox));
             // Called directly and not by key, because a key pressed while a list is on its way
             // waits for that list, and the block would then come after the read.
             f.settle(f.app.block_sender());  // on the Starred row, the rows shown
             f.deliver(std::move(inbox_read));
         },
         {me + "/t2"},
         [](TwoAccounts& f) { EXPECT_EQ(f.labels(me, "t3"), Ids{}); }},
        {"every account shown: a block leaves the other account's thread of the same id listed",
         {{"", "t1", {"INBOX"}}, {"", "t2", {"INBOX"}}, {you, "t2", {"INBOX"}, "carl@example.com"}},
         [](TwoAccounts& f) {
             f.all_accounts();
             // The top row's sender is ann, who wrote both of the first account's threads. The
             // other account's t2 is from carl, so dropping rows by id alone would wrongly take it
             // out too.
             f.press(Action::BlockSender);
         },
         {you + "/t2"}},
        {"in the reader, e archives the open thread, not another account's of the same id",
         {{"", "t1", {"INBOX"}}, {you, "t1", {"INBOX"}, "carl@example.com"}},
         [](TwoAccounts& f) {
             f.all_accounts();
             // Moves from the first account's t1 to the second row, the other account's t1. A
             // lookup by id alone would find the first row and archive the wrong thread.
             f.press(Action::MoveDown);
             f.press(Action::Open);
             f.press(Action::Archive);
         },
         {me + "/t1"},
         [](TwoAccounts& f) {
             EXPECT_EQ(f.labels(you, "t1"), Ids{});
             EXPECT_EQ(f.labels(me, "t1"), Ids{"INBOX"});
         }},
        {"a list read asked before a query never replaces its results",
         {{"", "t1", {"INBOX"}}, {"", "t2", {"INBOX"}}},
         [](TwoAccounts& f) {
             auto inbox_read = app_test::run(f.key(Action::GoInbox));
             f.settle(f.app.update(m::SearchChanged{"t2"}));
             // Shows that the results are in place before the older read lands; had that read
             // replaced them, t1 would be listed as well.
             ASSERT_EQ(listed(f.app), Ids{me + "/t2"});
             f.deliver(std::move(inbox_read));
         },
         {me + "/t2"}},
        {"an undo whose store write fails shows the change again, and can be made again",
         {{"", "t1", {"INBOX"}}, {"", "t2", {"INBOX"}}},
         [](TwoAccounts& f) {
             f.press(Action::Archive);
             // Added after the archive, so that only the undo meets it: while the trigger exists,
             // an insert into outbox aborts and the undo's store write fails.
             f.sql("CREATE TRIGGER refuse_rows BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'full'); END");
             f.press(Action::Undo);
             // rfind with position 0 tests for a prefix, so the rest of the status text may vary.
             EXPECT_EQ(f.app.status.rfind("Couldn't undo", 0), 0u) << f.app.status;
             EXPECT_EQ(listed(f.app), Ids{me + "/t2"});
             EXPECT_EQ(f.labels(me, "t1"), Ids{});
             f.sql("DROP TRIGGER refuse_rows");
             f.press(Action::Undo);
         },
         {me + "/t1", me + "/t2"},
         [](TwoAccounts& f) { EXPECT_EQ(f.labels(me, "t1"), Ids{"INBOX"}); }},
        {"g s, j, then g i e typed at once: the Inbox's top thread is archived, no Starred one",
         {{"", "t1", {"INBOX"}}, {"", "t2", {"INBOX", "STARRED"}}, {"", "t3", {"INBOX", "STARRED"}}},
         [](TwoAccounts& f) {
             f.press(Action::GoStarred);
             // Puts the cursor on t3, the second Starred row. If e used the old row it would
             // archive t3, and if it kept the old position in the Inbox it would archive t2; the
             // checks at the end rule out both.
             f.press(Action::MoveDown);
             auto inbox_read = app_test::run(f.key(Action::GoInbox));
             f.settle(f.key(Action::Archive));
             // The archive key has been settled, yet t3 is untouched: the key is waiting for the
             // Inbox rows and acts once they are delivered.
             EXPECT_EQ(f.labels(me, "t3"), (Ids{"INBOX", "STARRED"}));
             f.deliver(std::move(inbox_read));
         },
         {me + "/t2", me + "/t3"},
         [](TwoAccounts& f) {
             EXPECT_EQ(f.labels(me, "t1"), Ids{});
             EXPECT_EQ(f.labels(me, "t2"), (Ids{"INBOX", "STARRED"}));
             EXPECT_EQ(f.labels(me, "t3"), (Ids{"INBOX", "STARRED"}));
         }},
        {"a message sent while an Outbox read is on its way: its placeholder does not come back",
         {{"", "t1", {"INBOX"}}},
         [](TwoAccounts& f) {
             (void)f.app.start_compose();
             f.app.compose.to = "ann@example.com";
             f.app.compose.subject = "Hello";
             // Holds the follow-up work of the submit unrun, so that the Outbox read happens
             // before the message goes out. The work is then settled, the message is sent, and
             // only after that do the older Outbox rows arrive.
             std::vector<app::Task> drains;
             for (auto& msg : app_test::run(f.app.update(m::ComposeSubmitted{}))) drains.push_back(f.app.update(msg));
             auto outbox_read = app_test::run(f.key(Action::GoOutbox));
             for (auto& t : drains) f.settle(std::move(t));
             ASSERT_EQ(f.mail->sent().size(), 1u);
             f.deliver(std::move(outbox_read));
         },
         {}},
    };
}

TEST(ShownList, WhatTheListShowsThroughTheUpdateLoop) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so that labels, triggers and undo entries do not carry
        // over. An ASSERT that fails inside act leaves only that function, and the comparisons
        // below still run.
        TwoAccounts f;
        f.seed_all(c.seeds);
        c.act(f);
        EXPECT_EQ(listed(f.app), c.listed);
        c.check(f);
    }
}

// --- the rules the list rests on

Thread row(const std::string& id, std::vector<std::string> labels) {
    Thread t = make_thread("me@example.com", id, std::move(labels));
    // Sets the flag from the label so that both agree at the start; the rules below compare the
    // two separately after a change is taken back.
    t.starred = std::find(t.label_ids.begin(), t.label_ids.end(), LabelId("STARRED")) != t.label_ids.end();
    return t;
}

// Taking a change back takes back only what it did: what a later change did to the same
// labels or flag stays.
TEST(ListRules, ATakenBackChangeLeavesWhatLaterChangesDid) {
    using app::Effect;
    using app::Flag;
    struct Rule {
        const char* name;
        std::function<std::vector<Effect>(const Thread&)> made;  // the change, then the later ones
        Thread start;
        std::vector<std::string> labels;
        bool starred;
    };
    // Applies each step to the row the step before it left, and returns the effects in order. For
    // star on, off, on, the third effect is therefore made from an unstarred row, as it would be
    // in use.
    const auto chain = [](const Thread& from, std::vector<std::function<Effect(const Thread&)>> steps) {
        std::vector<Effect> out;
        Thread now = from;
        for (auto& step : steps) {
            out.push_back(step(now));
            now = out.back().row;
        }
        return out;
    };
    const auto star = [](bool on) { return [on](const Thread& t) { return app::flag_change(t, Flag::Star, on); }; };
    const auto labels = [](std::vector<std::string> add, std::vector<std::string> remove) {
        // Captures the label names by value, because the returned function outlives the call that
        // made it.
        return [=](const Thread& t) {
            std::vector<LabelId> a, r;
            for (const auto& l : add) a.emplace_back(l);
            for (const auto& l : remove) r.emplace_back(l);
            return app::label_change(t, a, r);
        };
    };
    // Each rule makes a change, undoes it and makes it again, then takes back the first. In the
    // last one INBOX is taken off, put on and taken off: reversing the first removal blindly would
    // add INBOX, but the third still holds, so no labels remain.
    const std::vector<Rule> rules{
        {"a star set again since stays",
         [&](const Thread& t) { return chain(t, {star(true), star(false), star(true)}); }, row("t1", {"INBOX"}),
         {"INBOX", "STARRED"}, true},
        {"a label put on again since stays",
         [&](const Thread& t) { return chain(t, {labels({"TRASH"}, {}), labels({}, {"TRASH"}), labels({"TRASH"}, {})}); },
         row("t1", {"INBOX"}), {"INBOX", "TRASH"}, false},
        {"a label taken off since is not put back",
         [&](const Thread& t) { return chain(t, {labels({}, {"INBOX"}), labels({"INBOX"}, {}), labels({}, {"INBOX"})}); },
         row("t1", {"INBOX"}), {}, false},
    };
    for (const auto& r : rules) {
        SCOPED_TRACE(r.name);
        const auto effects = r.made(r.start);
        std::vector<const Effect*> later;
        // Starts at 1 because effect 0 is the one being taken back. The pointers lead into
        // effects, which must stay unchanged until reversal has used them.
        for (std::size_t i = 1; i < effects.size(); ++i) later.push_back(&effects[i]);
        const Effect back = app::reversal(effects[0], later, effects.back().row);
        EXPECT_EQ(app_test::sorted_labels(back.row), r.labels);
        EXPECT_EQ(back.row.starred, r.starred);
    }
}

// A thread a later change took out of the list shown stays out when an earlier change on
// it is taken back: a sent placeholder whose star is rolled back does not return.
TEST(ListRules, AThreadALaterChangeTookOutStaysOut) {
    app::ShownList list;
    const app::ListKey outbox{std::nullopt, LabelId("OUTBOX")};
    // The tag from ask is handed to show along with the rows, which ties the rows to this request.
    const app::Tag read = list.ask(outbox);
    const Thread placeholder = row("outbox:1", {"OUTBOX"});
    (void)list.show(read, {placeholder});
    const app::Effect star = app::flag_change(placeholder, app::Flag::Star, true);
    // The number is arbitrary; what matters is that the same tag marks the star here and names it
    // again in take_back.
    const app::Tag change{7};
    ASSERT_TRUE(list.change_in_place(0, star, change, false));
    (void)list.edit(app::departure(list[0], true), {}, false);
    // The departure has removed the only row, so whatever the list holds after take_back would
    // have been put there by it.
    ASSERT_TRUE(list.empty());
    const app::UndoEntry entry{.description = "Star", .effect = star, .index = 0, .blocked_email = std::nullopt};
    const auto back = list.take_back(entry, change, false);
    // No position comes back, since the thread has no row to return to, although the entry still
    // remembers index 0.
    EXPECT_FALSE(back.at);
    EXPECT_TRUE(list.empty());
}

}  // namespace
