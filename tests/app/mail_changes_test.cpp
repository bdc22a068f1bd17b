// Optimistic mail changes against a store file and a recording provider: the order of
// commits, late failures, undo of every kind, and blocking.

#include <gtest/gtest.h>

#include <functional>

#include "app/outbox.h"
#include "app/triage.h"
#include "platform/names.h"
#include "support/mail_fixture.h"

namespace {

namespace m = app::message;
using app_test::MailApp;
using app_test::make_thread;
using app_test::only;
using app_test::sorted_labels;
using core::types::LabelId;
using core::types::ThreadId;
using Labels = std::vector<std::string>;

// Keeps the order of a.threads, so comparing the result checks where each row stands as well as
// which rows are there.
std::vector<std::string> listed_ids(const app::App& a) {
    std::vector<std::string> out;
    for (const auto& t : a.threads) out.push_back(t.id.value);
    return out;
}

// Blocks until the statement has run, so a trigger made here is in place before the next step of
// the test. ASSERT_TRUE needs a function that returns void, and on failure it leaves this helper
// alone: the calling test carries on.
void exec(store::Store& s, const std::string& sql) {
    auto r = platform::runtime::block_on(
        s.with_conn([sql](store::db::Connection& c) { return c.exec(sql); }));
    ASSERT_TRUE(r) << r.error().display();
}

// Messages go through update in the order given.
void deliver(app::App& a, std::vector<app::Message> ms) {
    // The task that update returns is dropped, so follow-up work it asks for isn't run here. Tests
    // that need that work pass the task to f.settle instead.
    for (auto& msg : ms) (void)a.update(std::move(msg));
}

TEST(MailChanges, FastTogglesCommitInTheOrderActed) {
    MailApp f;
    f.seed({make_thread(f.account.value, "t1", {"INBOX"})});
    // Each call changes the row in memory at once and returns its store work as a task not yet
    // run. The star goes on, off and on again, which is why the row is starred below before
    // anything is written.
    app::Task star = f.app.toggle_star();
    app::Task unstar = f.app.toggle_star();
    app::Task again = f.app.toggle_star();
    EXPECT_TRUE(f.app.threads[0].starred);
    // All three start together, the last first: the queue still commits them in order.
    auto ms = app_test::run(app::Task::batch([&] {
        std::vector<app::Task> v;
        v.push_back(again);
        v.push_back(unstar);
        v.push_back(star);
        return v;
    }()));
    ASSERT_EQ(only<m::MutationDone>(ms).size(), 3u);
    for (const auto& d : only<m::MutationDone>(ms)) EXPECT_TRUE(d.result);
    deliver(f.app, ms);
    EXPECT_TRUE(f.stored("t1")->starred);
    // One stored change waits for each toggle. They aren't folded together, although star, unstar,
    // star ends where the first toggle did. The provider sees them once the queue is drained.
    EXPECT_EQ(f.queued(), 3);
    f.drain();
    EXPECT_EQ(f.mail->calls(),
              (std::vector<std::string>{"modify t1 +STARRED", "modify t1 -STARRED", "modify t1 +STARRED"}));
    EXPECT_EQ(f.mail->labels_of("t1"), (Labels{"INBOX", "STARRED"}));
    EXPECT_EQ(f.queued(), 0);
}

TEST(MailChanges, ALateFailureRestoresOnlyItsOwnThread) {
    for (bool failure_first : {true, false}) {
        SCOPED_TRACE(failure_first ? "failure arrives first" : "failure arrives last");
        MailApp f;
        f.seed({make_thread(f.account.value, "tA", {"INBOX"}), make_thread(f.account.value, "tB", {"INBOX"})});
        ASSERT_EQ(listed_ids(f.app), (std::vector<std::string>{"tA", "tB"}));
        // Archiving deletes the thread's INBOX row from thread_labels. The trigger refuses that
        // for tA alone, so two archives made the same way end differently: tA's fails and tB's
        // goes through.
        exec(f.app.store,
             "CREATE TRIGGER no_a BEFORE DELETE ON thread_labels WHEN OLD.thread_id = 'tA' "
             "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
        // The two calls look the same but act on different threads. The first takes tA out of the
        // list at once, which leaves tB as the target of the second.
        app::Task a = f.app.triage_remove("Archived", {}, {LabelId("INBOX")});
        app::Task b = f.app.triage_remove("Archived", {}, {LabelId("INBOX")});
        EXPECT_TRUE(f.app.threads.empty());
        // Both tasks run to the end here, but their messages are held back, so the loop can choose
        // which result the app hears of first.
        auto ma = app_test::run(a);
        auto mb = app_test::run(b);
        ASSERT_FALSE(only<m::MutationDone>(ma).at(0).result);
        ASSERT_TRUE(only<m::MutationDone>(mb).at(0).result);
        if (failure_first) {
            deliver(f.app, ma);
            deliver(f.app, mb);
        } else {
            deliver(f.app, mb);
            deliver(f.app, ma);
        }
        EXPECT_EQ(listed_ids(f.app), (std::vector<std::string>{"tA"}));
        ASSERT_TRUE(f.app.mail_changes.entry());
        // The undo entry belongs to the later action. Rolling tA back must neither clear it nor
        // put tA in its place, or the user could no longer undo the archive of tB.
        EXPECT_EQ(f.app.mail_changes.entry()->effect.row.id.value, "tB");
        // The failed change left nothing behind: neither a stored change nor a row.
        EXPECT_EQ(sorted_labels(*f.stored("tA")), (Labels{"INBOX"}));
        // An archived thread stays in the store. INBOX was its one label, so none is left.
        EXPECT_EQ(sorted_labels(*f.stored("tB")), Labels{});
        f.drain();
        EXPECT_EQ(f.mail->calls(), (std::vector<std::string>{"modify tB -INBOX"}));
    }
}

TEST(MailChanges, AFailedChangeReportsAndTheSlotKeepsTheLaterAction) {
    MailApp f;
    f.seed({make_thread(f.account.value, "tA", {"INBOX"}), make_thread(f.account.value, "tB", {"INBOX"})});
    // The first change's result, failed.
    auto failed = only<m::MutationDone>(app_test::run(f.app.triage_remove("Archived", {}, {LabelId("INBOX")}))).at(0);
    // The archive of tA did succeed in the store; its result alone is replaced by an error. So the
    // checks below look at the status and the list, not at the stored thread.
    failed.result = core::AppError::database("disk says no");
    // The tag ties a result to the change it belongs to. It is kept so that the same change can be
    // reported as failed a second time further down.
    const app::Tag first = failed.tag;
    (void)f.app.triage_remove("Archived", {}, {LabelId("INBOX")});
    (void)f.app.update(failed);
    // "(reverted)" appears because the change was still known and its row could be put back. The
    // second report for the same tag finds nothing to take back, so its text has no "(reverted)"
    // and tA isn't listed twice.
    EXPECT_EQ(f.app.status, "Action failed (reverted): database error: disk says no");
    EXPECT_EQ(listed_ids(f.app), (std::vector<std::string>{"tA"}));
    // A failure of something the user already undid, or of a change without an entry.
    (void)f.app.update(m::MutationDone{core::AppError::database("late"), first});
    EXPECT_EQ(f.app.status, "Action failed: database error: late");
    EXPECT_EQ(listed_ids(f.app), (std::vector<std::string>{"tA"}));
}

// `labels` are what t1 starts with. `act` makes the change in memory and returns its task without
// running it, so the test decides whether the undo comes before or after the write.
struct UndoCase {
    const char* name;
    std::vector<std::string> labels;
    std::function<app::Task(app::App&)> act;
};

// The cases cover labels added, labels removed, both at once, a change that alters nothing, and a
// hide that is kept as thread state rather than as a label. In the trash case "Work" is untouched
// by the change and has to survive the undo as well.
std::vector<UndoCase> undo_cases() {
    return {
        {"archive", {"INBOX"}, [](app::App& a) { return a.triage_remove("Archived", {}, {LabelId("INBOX")}); }},
        {"trash",
         {"INBOX", "Work"},
         [](app::App& a) { return a.triage_remove("Trashed", {LabelId("TRASH")}, {LabelId("INBOX")}); }},
        {"star", {"INBOX"}, [](app::App& a) { return a.toggle_star(); }},
        {"unstar", {"INBOX", "STARRED"}, [](app::App& a) { return a.toggle_star(); }},
        {"mark unread", {"INBOX"}, [](app::App& a) { return a.set_unread(true); }},
        {"mark read", {"INBOX", "UNREAD"}, [](app::App& a) { return a.set_unread(false); }},
        // The label was there already: its undo must not take it away.
        {"mark unread on an unread thread", {"INBOX", "UNREAD"}, [](app::App& a) { return a.set_unread(true); }},
        {"dismiss",
         {"INBOX"},
         [](app::App& a) { return a.hide_target("Dismissed", core::types::HideKind::Dismissed, std::nullopt); }},
    };
}

TEST(MailChanges, UndoPutsStoreAndServerBackWhereTheThreadWas) {
    for (const auto& c : undo_cases()) {
        for (bool before_the_write : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (before_the_write ? ", undo before the write" : ", undo after reload"));
            MailApp f;
            auto newer = make_thread(f.account.value, "t1", c.labels);
            newer.last_message_date += 60;  // listed first after a reload too
            f.seed({newer, make_thread(f.account.value, "t2", {"INBOX"})});
            // Taken from the store after seeding, so the later checks compare against what was
            // really stored, in the same sorted form.
            const auto original = sorted_labels(*f.stored("t1"));
            app::Task change = c.act(f.app);
            app::Task undo;
            if (before_the_write) {
                // The change has been made in memory, but its task hasn't run. The undo goes into
                // the batch ahead of it, so the outcome can't depend on the change being started
                // first.
                undo = f.app.perform_undo();
                f.settle(app::Task::batch([&] {
                    std::vector<app::Task> v;
                    v.push_back(undo);
                    v.push_back(change);
                    return v;
                }()));
            } else {
                f.settle(change);
                // After the reload the undo has to work on a list read back from the store, not on
                // the one the change was made on.
                f.reload();
                undo = f.app.perform_undo();
                f.settle(undo);
            }
            // rfind with position 0 can match only at the start, so this is a prefix test. What
            // follows "Undid: " differs from case to case.
            EXPECT_EQ(f.app.status.rfind("Undid: ", 0), 0u) << f.app.status;
            // Listed once, where it was.
            EXPECT_EQ(listed_ids(f.app), (std::vector<std::string>{"t1", "t2"}));
            EXPECT_EQ(sorted_labels(*f.stored("t1")), original);
            // Matters for the dismiss case, whose hide lives in thread state. Memory is checked
            // here and the store's copy below, since either could be left behind without the
            // other.
            EXPECT_TRUE(f.app.thread_states.empty());
            f.drain();
            EXPECT_EQ(f.queued(), 0);
            EXPECT_EQ(f.mail->labels_of("t1"), original);
            auto states = platform::runtime::block_on(f.app.store.load_thread_states()).value();
            EXPECT_TRUE(states.empty());
        }
    }
}

// A list read that the store answered before a change, or before its undo, and that
// comes back after them, never shows the list without them: the thread is where the
// last action left it, and the status counts the list shown.
TEST(MailChanges, AListReadHeldAcrossAChangeAndItsUndoShowsBoth) {
    // `read_before_archive` decides which way the held read is stale. `undo_before_the_write` has
    // an effect only when `undo` is set too.
    struct Case {
        const char* name;
        bool read_before_archive;  // else between the archive and its undo
        bool undo;
        bool undo_before_the_write;
    };
    const std::vector<Case> cases = {
        {"read before an archive", true, false, false},
        {"read before an archive and its undo", true, true, false},
        {"read before an archive undone before its write", true, true, true},
        {"read between an archive and its undo", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailApp f;
        auto newer = make_thread(f.account.value, "t1", {"INBOX"});
        newer.last_message_date += 60;
        f.seed({newer, make_thread(f.account.value, "t2", {"INBOX"})});
        std::vector<app::Message> read;
        // The store answers now and the messages are kept in `read`. The app hasn't seen them yet;
        // they are delivered at the end, when the list has moved on.
        if (c.read_before_archive) read = app_test::run(f.app.reload_threads());
        app::Task archive = f.app.triage_remove("Archived", {}, {LabelId("INBOX")});
        if (c.undo && c.undo_before_the_write) {
            // Undone while the archive's task is still unrun. Here the archive is first in the
            // batch, the reverse of the order in the undo test above.
            app::Task undo = f.app.perform_undo();
            f.settle(app::Task::batch([&] {
                std::vector<app::Task> v;
                v.push_back(archive);
                v.push_back(undo);
                return v;
            }()));
        } else {
            f.settle(archive);
            // This read follows the written archive, so it holds t2 alone. With an undo after it,
            // it is stale the other way round: taking it as it stands would drop t1, which the
            // undo has just put back.
            if (!c.read_before_archive) read = app_test::run(f.app.reload_threads());
            if (c.undo) f.settle(f.app.perform_undo());
        }
        // Without this check an empty `read` would make the delivery loop do nothing, and the test
        // could pass without testing a late read.
        ASSERT_EQ(only<m::ThreadsLoaded>(read).size(), 1u);
        for (auto& msg : read) f.settle(f.app.update(std::move(msg)));
        const auto want = c.undo ? std::vector<std::string>{"t1", "t2"} : std::vector<std::string>{"t2"};
        EXPECT_EQ(listed_ids(f.app), want);
        // The count has to fit the corrected list, not the rows in the late read. Archived and not
        // undone, the read brings two threads but the status must say "Inbox · 1".
        EXPECT_EQ(f.app.status, fmt::format("Inbox · {}", want.size()));
        EXPECT_EQ(sorted_labels(*f.stored("t1")), c.undo ? Labels{"INBOX"} : Labels{});
    }
}

TEST(MailChanges, UndoTwiceSaysNothingToUndo) {
    MailApp f;
    f.seed({make_thread(f.account.value, "t1", {"INBOX"})});
    f.settle(f.app.toggle_star());
    f.settle(f.app.perform_undo());
    EXPECT_EQ(f.app.status, "Undid: Star");
    // An undo uses up the entry. The second call has nothing to work on, so it returns an empty
    // task and sets the status.
    EXPECT_TRUE(f.app.perform_undo().is_none());
    EXPECT_EQ(f.app.status, "Nothing to undo");
}

TEST(MailChanges, WithoutAProviderOnlyTheStoreChanges) {
    MailApp f;
    // With no provider for the account, the archive must still be written to the store, but no
    // change is queued for a server.
    f.app.mail_providers.clear();
    f.seed({make_thread(f.account.value, "t1", {"INBOX"})});
    f.settle(f.app.triage_remove("Archived", {}, {LabelId("INBOX")}));
    EXPECT_EQ(sorted_labels(*f.stored("t1")), Labels{});
    EXPECT_EQ(f.queued(), 0);
}

TEST(MailChanges, ArchiveInTheReaderOpensTheNextThreadOrClosesTheReader) {
    MailApp f;
    f.seed({make_thread(f.account.value, "t1", {"INBOX"}), make_thread(f.account.value, "t2", {"INBOX"})});
    f.settle(f.app.open_thread(ThreadId("t1")));
    // Archiving moves on to a next thread only from the reader, so the test stops here if the
    // reader didn't open.
    ASSERT_EQ(f.app.base_view_kind, app::ViewKind::Reader);
    // The reader shows t1. Archiving it leaves t2 in the list, and the reader goes on to t2
    // instead of closing.
    f.settle(f.app.triage_remove("Archived", {}, {LabelId("INBOX")}));
    ASSERT_TRUE(f.app.reader_thread);
    EXPECT_EQ(f.app.reader_thread->id.value, "t2");
    EXPECT_EQ(f.app.base_view_kind, app::ViewKind::Reader);
    // This archives t2, the last thread. With nothing to move on to, the reader closes, and both
    // view_kind and base_view_kind must go back to Inbox; a base left at Reader would point at a
    // thread that is gone.
    f.settle(f.app.triage_remove("Archived", {}, {LabelId("INBOX")}));
    EXPECT_FALSE(f.app.reader_thread);
    EXPECT_EQ(f.app.view_kind, app::ViewKind::Inbox);
    EXPECT_EQ(f.app.base_view_kind, app::ViewKind::Inbox);
}

TEST(MailChanges, NoTargetChangesNothing) {
    MailApp f;
    // Nothing has been seeded yet, so the list is empty and there is no row to act on.
    EXPECT_TRUE(f.app.triage_remove("Archived", {}, {LabelId("INBOX")}).is_none());
    f.seed({make_thread(f.account.value, "t1", {"INBOX"})});
    // Past the end of a list with one row. Such a selection counts as no target: it isn't pulled
    // back to t1, and it must not be used as an index.
    f.app.selection = 5;
    // Set by hand to a known text, so the check below shows that actions without a target leave
    // the status alone.
    f.app.status = "Inbox · 1";
    EXPECT_TRUE(f.app.toggle_star().is_none());
    EXPECT_TRUE(f.app.block_sender().is_none());
    EXPECT_EQ(f.app.status, "Inbox · 1");
    EXPECT_FALSE(f.app.mail_changes.entry());
}

TEST(MarkThreadRead, RemovesEveryUnreadLabel) {
    // UNREAD stands twice in the thread's labels and is added once more to its message. Removing
    // just the first match would leave one behind, and the labels would then contradict the
    // cleared unread flag.
    auto t = make_thread("a", "t1", {"INBOX", "UNREAD", "UNREAD"});
    t.messages[0].label_ids.push_back(LabelId("UNREAD"));
    app::mark_thread_read(t);
    EXPECT_FALSE(t.unread);
    EXPECT_EQ(sorted_labels(t), (Labels{"INBOX"}));
    EXPECT_FALSE(t.messages[0].unread);
    EXPECT_EQ(t.messages[0].label_ids, (std::vector<LabelId>{LabelId("INBOX")}));
}

// --- blocking

core::types::Thread from_list(const std::string& id, std::vector<std::string> participants) {
    auto t = make_thread("me@example.com", id, {"INBOX"});
    // With no messages to look at, the sender has to be found among the participants. Their
    // addresses go in exactly as given, spaces and capitals included, so that tidying them up is
    // left to the code under test.
    t.messages.clear();
    t.participants.clear();
    for (auto& p : participants) t.participants.push_back(core::types::Address{std::nullopt, p});
    return t;
}

TEST(Blocking, WhoTheSenderIs) {
    // `in_reader` also opens the thread in the reader. `status` is the text expected as soon as
    // block_sender returns, before its task has run.
    struct Case {
        const char* name;
        core::types::Thread thread;
        bool in_reader;
        std::string status;
    };
    auto reply_thread = make_thread("me@example.com", "r", {"INBOX"}, "Bob@Example.com");
    auto own_reply = reply_thread.messages[0];
    own_reply.id = core::types::MessageId("r2");
    // Written in capitals, so the user's own address is recognised only if case is ignored. If it
    // weren't, this last message would make the user the one to block.
    own_reply.from.email = "ME@example.com";
    reply_thread.messages.push_back(own_reply);
    // Ann wrote first, Bob after her, the user last: Bob is the one to block.
    auto three = make_thread("me@example.com", "3", {"INBOX"}, "ann@example.com");
    // A copy with a new id and sender keeps the date of Ann's message, so between these two it is
    // the position in the vector that makes Bob the later one.
    auto bobs = three.messages[0];
    bobs.id = core::types::MessageId("3b");
    bobs.from.email = "bob@example.com";
    three.messages.push_back(bobs);
    three.messages.push_back(own_reply);
    auto own_only = make_thread("me@example.com", "o", {"INBOX"}, "me@example.com");
    const std::vector<Case> cases = {
        {"the first participant who is not the user", from_list("l", {"me@example.com", "  Ann@Example.COM "}), false,
         platform::names::local("Blocked ann@example.com — Undo (⌘Z)")},
        {"the latest message from somebody else", reply_thread, true,
         platform::names::local("Blocked bob@example.com — Undo (⌘Z)")},
        {"the newest of several other senders", three, true,
         platform::names::local("Blocked bob@example.com — Undo (⌘Z)")},
        {"a thread of the user's own mail", own_only, true, "Can't block your own address"},
        {"no participants", from_list("n", {}), false, "No sender to block"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailApp f;
        // The thread is put straight into the list without being stored, because the choice of
        // sender is made from what is in memory.
        f.app.show_list({}, {c.thread});
        if (c.in_reader) {
            f.app.reader_thread = c.thread;
            f.app.show_pane(app::ViewKind::Reader);
        }
        app::Task block = f.app.block_sender();
        EXPECT_EQ(f.app.status, c.status);
        // Run after the status check, because finishing the block can replace the text, as the
        // "archived 2" status in the next test shows.
        f.settle(std::move(block));
    }
}

TEST(Blocking, UndoBringsBackEveryArchivedThreadAndUnblocksOnlyWhatItAdded) {
    for (bool already_blocked : {false, true}) {
        SCOPED_TRACE(already_blocked ? "address blocked before" : "address new");
        MailApp f;
        // t1 and t2 have the same sender once case is ignored, so blocking from t1 archives both.
        // t3 and t4 contain that address inside a longer one and must stay.
        f.seed({make_thread(f.account.value, "t1", {"INBOX"}, "spam@example.com"),
                make_thread(f.account.value, "t2", {"INBOX"}, "SPAM@example.com"),
                make_thread(f.account.value, "t3", {"INBOX"}, "not-spam@example.com"),
                make_thread(f.account.value, "t4", {"INBOX"}, "spam@example.com.evil")});
        if (already_blocked) {
            // Blocked earlier; t2 still in the inbox (it came before the block, say).
            auto r = platform::runtime::block_on(f.app.store.with_conn([](store::db::Connection& c) {
                return c.exec("INSERT INTO blocked_senders (email, created_at) VALUES ('spam@example.com', 1)");
            }));
            ASSERT_TRUE(r) << r.error().display();
            // The row above was inserted behind the app's back, so its list in memory is set to
            // match.
            f.app.blocked = {"spam@example.com"};
        }
        f.settle(f.app.block_sender());
        EXPECT_EQ(f.app.status, platform::names::local("Blocked sender · archived 2 — Undo (⌘Z)"));
        // Exact addresses only: neither the longer one nor the one inside another.
        EXPECT_EQ(listed_ids(f.app), (std::vector<std::string>{"t3", "t4"}));
        // One entry in both rounds: blocking an address that is blocked already doesn't list it
        // twice.
        EXPECT_EQ(f.app.blocked, (std::vector<std::string>{"spam@example.com"}));

        f.settle(f.app.perform_undo());
        EXPECT_EQ(f.app.status, "Undid: Block spam@example.com");
        EXPECT_EQ(listed_ids(f.app), (std::vector<std::string>{"t1", "t2", "t3", "t4"}));
        for (const char* id : {"t1", "t2"}) EXPECT_EQ(sorted_labels(*f.stored(id)), (Labels{"INBOX"})) << id;
        auto stored_list = platform::runtime::block_on(f.app.store.list_blocked()).value();
        // The undo removes the address only if this block added it. A new address leaves the list
        // empty; one blocked before stays, although both archived threads come back in either
        // case.
        const std::vector<std::string> want =
            already_blocked ? std::vector<std::string>{"spam@example.com"} : std::vector<std::string>{};
        EXPECT_EQ(stored_list, want);
        EXPECT_EQ(f.app.blocked, want);
        f.drain();
        EXPECT_EQ(f.mail->labels_of("t1"), (Labels{"INBOX"}));
        EXPECT_EQ(f.mail->labels_of("t2"), (Labels{"INBOX"}));
    }
}

TEST(Blocking, AnUndoBeforeTheBlockIsWrittenTakesBackWhatTheBlockThenDid) {
    MailApp f;
    f.seed({make_thread(f.account.value, "t1", {"INBOX"}, "spam@example.com"),
            make_thread(f.account.value, "t2", {"INBOX"}, "spam@example.com")});
    app::Task block = f.app.block_sender();
    // The block hasn't run, so there is no result yet to say which threads it archived in the
    // store. The status and the blocked list in memory still go back at once, as the next two
    // checks show.
    app::Task undo = f.app.perform_undo();
    EXPECT_EQ(f.app.status, "Undid: Block spam@example.com");
    EXPECT_TRUE(f.app.blocked.empty());
    // The undo's store half follows the block's result, whichever task runs first.
    f.settle(app::Task::batch([&] {
        std::vector<app::Task> v;
        v.push_back(undo);
        v.push_back(block);
        return v;
    }()));
    EXPECT_EQ(listed_ids(f.app), (std::vector<std::string>{"t1", "t2"}));
    for (const char* id : {"t1", "t2"}) EXPECT_EQ(sorted_labels(*f.stored(id)), (Labels{"INBOX"})) << id;
    EXPECT_TRUE(platform::runtime::block_on(f.app.store.list_blocked()).value().empty());
    // Both tasks have reported, so no change may still be counted as pending.
    EXPECT_TRUE(f.app.mail_changes.settled());
    f.drain();
    EXPECT_EQ(f.mail->labels_of("t1"), (Labels{"INBOX"}));
    EXPECT_EQ(f.mail->labels_of("t2"), (Labels{"INBOX"}));
}

TEST(Blocking, AFailedBlockIsRolledBack) {
    MailApp f;
    f.seed({make_thread(f.account.value, "t1", {"INBOX"}, "spam@example.com")});
    // Refuses every insert into blocked_senders, so the block fails in the store after the app has
    // already taken t1 out of the list and added the address in memory.
    exec(f.app.store,
         "CREATE TRIGGER no_block BEFORE INSERT ON blocked_senders BEGIN SELECT RAISE(ABORT, 'full'); END");
    f.settle(f.app.block_sender());
    EXPECT_EQ(f.app.status, "Couldn't block sender: database error: full");
    EXPECT_EQ(listed_ids(f.app), (std::vector<std::string>{"t1"}));
    EXPECT_TRUE(f.app.blocked.empty());
    // The failed block was the latest action and has been rolled back, so its undo entry must go
    // too. Otherwise an undo would take back something that never happened.
    EXPECT_FALSE(f.app.mail_changes.entry());
}

// Inbox threads t000 (newest) to t{n-1}, a minute apart.
std::vector<core::types::Thread> dated_inbox(const std::string& account, int n) {
    std::vector<core::types::Thread> out;
    for (int i = 0; i < n; ++i) {
        auto t = make_thread(account, fmt::format("t{:03}", i), {"INBOX"});
        // The date falls as the index rises. With n = 150, t000 gets 1'700'000'000 + 9000 and t149
        // gets 1'700'000'000 + 60, so the newest-first order is also the order of the ids.
        t.last_message_date = 1'700'000'000 + 60 * (n - i);
        for (auto& msg : t.messages) msg.date = t.last_message_date;
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<std::string> store_inbox(MailApp& f) {
    // Asks the store anew on each call, which makes the answer the reference the app's list is
    // compared with.
    auto listed = platform::runtime::block_on(f.app.store.list_threads(std::nullopt, LabelId("INBOX")));
    std::vector<std::string> out;
    for (const auto& t : listed.value()) out.push_back(t.id.value);
    return out;
}

// Triage at one key per read: every read comes back older than the archive made while
// it was on its way, and still the list refreshes, holds each change, and lists the mail
// a sync pass wrote.
TEST(MailChanges, ArchivingWhileEveryListReadIsOnItsWayKeepsTheListTheStoresInbox) {
    MailApp f;
    f.seed(dated_inbox(f.account.value, 150));
    f.app.show_list({}, {});
    // Of the 150 threads, the first 100 are delivered as a first page. Handling it returns a task
    // that yields one more ThreadsLoaded, used in round 0. After that round the list must hold the
    // whole inbox, 149 threads with one archived.
    auto first = platform::runtime::block_on(f.app.store.list_threads(std::nullopt, LabelId("INBOX"), 100));
    app::Task whole = f.app.update(m::ThreadsLoaded{first.value(), f.app.next_list_read(), true});
    ASSERT_EQ(f.app.threads.size(), 100u);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        if (round == 50) {
            // A sync pass writes mail while the user triages (older than the rest, so it
            // stays at the bottom, out of the way of the archives).
            auto fresh = make_thread(f.account.value, "new", {"INBOX"});
            // Below 1'700'000'060, the oldest date dated_inbox gave out, so this thread sorts
            // last.
            fresh.last_message_date = 1'600'000'000;
            for (auto& msg : fresh.messages) msg.date = fresh.last_message_date;
            std::vector<core::types::Thread> batch{fresh};
            // Written straight to the store without telling the app, so the thread can reach the
            // list only through a read.
            ASSERT_TRUE(platform::runtime::block_on(f.app.store.upsert_threads(f.account, batch)));
        }
        // The store answers before the archive below, but the app gets the answer after it. In
        // each round the read therefore still contains the thread that has just been archived.
        auto read = app_test::run(round == 0 ? whole : f.app.reload_threads());
        ASSERT_EQ(only<m::ThreadsLoaded>(read).size(), 1u);
        f.settle(f.app.triage_remove("Archived", {}, {LabelId("INBOX")}));
        for (auto& msg : read) (void)f.app.update(std::move(msg));
        const auto inbox = store_inbox(f);
        // An ASSERT, so the first round that differs ends the test instead of repeating the same
        // mismatch in every round after it.
        ASSERT_EQ(listed_ids(f.app), inbox);
        EXPECT_EQ(f.app.status, fmt::format("Inbox · {}", inbox.size()));
        if (round >= 50) EXPECT_EQ(listed_ids(f.app).back(), "new");
    }
    // 150 seeded, one added in round 50, and 100 archived, one in each round: 150 + 1 - 100 = 51.
    EXPECT_EQ(f.app.threads.size(), 51u);
}

// A failed star on a thread a later change archived: whichever result comes first, the
// rollback takes back only the star, and the archived thread stays out of the list.
TEST(MailChanges, AFailedStarDoesNotBringBackAThreadArchivedSince) {
    for (bool star_first : {true, false}) {
        SCOPED_TRACE(star_first ? "the star's failure comes first" : "the archive's result comes first");
        MailApp f;
        f.seed({make_thread(f.account.value, "t1", {"INBOX"}), make_thread(f.account.value, "t2", {"INBOX"})});
        // Starring inserts a STARRED row and is refused. Archiving deletes a row instead, so the
        // trigger doesn't touch it.
        exec(f.app.store,
             "CREATE TRIGGER no_star BEFORE INSERT ON thread_labels WHEN NEW.label_id = 'STARRED' "
             "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
        // The star has already failed in the store, but the app doesn't know yet: the archive is
        // made on a row that still shows the star.
        auto ms_star = app_test::run(f.app.toggle_star());
        auto ms_archive = app_test::run(f.app.triage_remove("Archived", {}, {LabelId("INBOX")}));
        ASSERT_FALSE(only<m::MutationDone>(ms_star).at(0).result);
        ASSERT_TRUE(only<m::MutationDone>(ms_archive).at(0).result);
        deliver(f.app, star_first ? ms_star : ms_archive);
        deliver(f.app, star_first ? ms_archive : ms_star);
        // Putting the star's row back as it was would list t1 again. The rollback may undo the
        // flag but not the thread's absence, which belongs to the archive.
        EXPECT_EQ(listed_ids(f.app), (std::vector<std::string>{"t2"}));
        EXPECT_EQ(sorted_labels(*f.stored("t1")), Labels{});
        EXPECT_FALSE(f.stored("t1")->starred);
        // A read asked for before both results agrees with the store.
        f.settle(f.app.reload_threads());
        EXPECT_EQ(listed_ids(f.app), (std::vector<std::string>{"t2"}));
    }
}

// --- every list shown gets every change made

// The store's own list of `label` (none: all mail) as "id" with "*" for a star.
std::vector<std::string> store_list(MailApp& f, std::optional<std::string> label) {
    // Without a label the filter is left empty, and the store lists archived threads as well.
    auto listed = platform::runtime::block_on(
        f.app.store.list_threads(std::nullopt, label ? std::optional(LabelId(*label)) : std::nullopt));
    std::vector<std::string> out;
    for (const auto& t : listed.value()) out.push_back(t.id.value + (t.starred ? "*" : ""));
    return out;
}

// Uses the format of store_list, so the two can be compared directly, with order and stars
// included.
std::vector<std::string> shown_rows(const app::App& a) {
    std::vector<std::string> out;
    for (const auto& t : a.threads) out.push_back(t.id.value + (t.starred ? "*" : ""));
    return out;
}

// t1 (the newer, listed first) and t2 in the inbox; t1 starred when asked.
void seed_two(MailApp& f, std::vector<std::string> t1_labels = {"INBOX"}) {
    auto t1 = make_thread(f.account.value, "t1", std::move(t1_labels));
    // The tests below act on the first row and expect it to be t1, so t1 has to sort ahead of t2.
    t1.last_message_date += 60;
    f.seed({t1, make_thread(f.account.value, "t2", {"INBOX"})});
}

// Settling the task loads the list from the store before the next step. An empty label means All
// Mail.
void show_label(MailApp& f, const std::string& label) { f.settle(f.app.go_to_label(label, label)); }

// A read of a list that the store answers before a change made meanwhile is written, and
// that lands after it: the list shown is the store's list, whichever list the change was
// made on and whichever list the read is of.
TEST(MailChanges, AListReadOnItsWayGetsEveryChangeMadeMeanwhile) {
    struct Case {
        const char* name;
        std::vector<std::string> t1_labels;
        // Asks for the read (returns its messages, answered by the store now) and makes
        // the change; returns the list the read is of.
        std::function<std::optional<std::string>(MailApp&, std::vector<app::Message>&)> act;
    };
    const std::vector<Case> cases = {
        {"Starred shown; g i; e on the Starred row while the Inbox read is on its way",
         {"INBOX", "STARRED"},
         [](MailApp& f, std::vector<app::Message>& read) {
             show_label(f, "STARRED");
             // The Inbox read is answered while t1 still has INBOX, and is then held back.
             read = app_test::run(f.app.go_to_label("INBOX", "Inbox"));
             // The Starred row is still the target, so the change is made on one list while the
             // read is of another. When the read lands, t1 must be left out of it.
             f.settle(f.app.triage_remove("Archived", {}, {LabelId("INBOX")}));
             return std::optional<std::string>("INBOX");
         }},
        {"Inbox shown; g a; s while the All Mail read is on its way",
         {"INBOX"},
         [](MailApp& f, std::vector<app::Message>& read) {
             // The answer has t1 without a star. The star made next must be put on it when it
             // lands, giving "t1*".
             read = app_test::run(f.app.go_to_label("", "All Mail"));
             f.settle(f.app.toggle_star());
             return std::optional<std::string>();
         }},
        {"archive in the Inbox; g s; undo; g i, read before the undo is written",
         {"INBOX"},
         [](MailApp& f, std::vector<app::Message>& read) {
             f.settle(f.app.triage_remove("Archived", {}, {LabelId("INBOX")}));
             show_label(f, "STARRED");
             // t1 isn't in the Starred list on show, so the undo has to find its thread through
             // the undo entry. The Inbox read below is answered before the undo is written and so
             // lacks t1, which must be added when it lands.
             app::Task undo = f.app.perform_undo();
             read = app_test::run(f.app.go_to_label("INBOX", "Inbox"));
             f.settle(std::move(undo));
             return std::optional<std::string>("INBOX");
         }},
        {"star, archive and undo with a read asked before the star",
         {"INBOX"},
         [](MailApp& f, std::vector<app::Message>& read) {
             // Three changes pass this read by. The undo takes back the archive, the newest of
             // them, and leaves the star, so t1 has to come out listed and starred.
             read = app_test::run(f.app.reload_threads());
             f.settle(f.app.toggle_star());
             f.settle(f.app.triage_remove("Archived", {}, {LabelId("INBOX")}));
             f.settle(f.app.perform_undo());
             return std::optional<std::string>("INBOX");
         }},
        {"the search query emptied while an archive is being written",
         {"INBOX"},
         [](MailApp& f, std::vector<app::Message>& read) {
             f.app.open_overlay(app::ViewKind::Search);
             // An empty query reads the Inbox list again, so this answer can go stale just as a
             // plain reload can.
             read = app_test::run(f.app.update(m::SearchChanged{""}));
             f.settle(f.app.triage_remove("Archived", {}, {LabelId("INBOX")}));
             return std::optional<std::string>("INBOX");
         }},
        {"a read of Starred on its way while the Inbox is triaged",
         {"INBOX", "STARRED"},
         [](MailApp& f, std::vector<app::Message>& read) {
             // The archive takes INBOX from t1 but leaves STARRED. A change that removes a thread
             // from one list must not remove it from a read of another list where it still
             // belongs.
             read = app_test::run(f.app.go_to_label("STARRED", "Starred"));
             f.settle(f.app.triage_remove("Archived", {}, {LabelId("INBOX")}));
             return std::optional<std::string>("STARRED");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailApp f;
        seed_two(f, c.t1_labels);
        show_label(f, "INBOX");
        std::vector<app::Message> read;
        const auto list = c.act(f, read);
        // One read was asked for, so one message must be held. Otherwise the comparison below
        // would be about something else.
        ASSERT_EQ(read.size(), 1u);
        for (auto& msg : read) f.settle(f.app.update(std::move(msg)));
        EXPECT_EQ(shown_rows(f.app), store_list(f, list));
        // Once the read has landed no change may remain pending, or it would be applied again to
        // lists read later.
        EXPECT_TRUE(f.app.mail_changes.settled());
    }
}

TEST(MailChanges, SearchResultsReadBeforeAStarIsWrittenShowTheStar) {
    MailApp f;
    seed_two(f);
    show_label(f, "INBOX");
    f.app.open_overlay(app::ViewKind::Search);
    // The results are read while t1 has no star and are held until the star is written. Shown as
    // they came, they would hide a star the store already has.
    auto results = app_test::run(f.app.update(m::SearchChanged{"t1"}));
    f.settle(f.app.toggle_star());
    for (auto& msg : results) f.settle(f.app.update(std::move(msg)));
    EXPECT_EQ(shown_rows(f.app), (std::vector<std::string>{"t1*"}));
    EXPECT_TRUE(f.stored("t1")->starred);
}

// A change the store refuses is taken back on the list as it is now, and only it: the
// labels it took away come back, its flag goes back, and what a later change did stays.
TEST(MailChanges, ARollbackTakesBackOnlyWhatTheFailedChangeDid) {
    // `later` touches something other than `change` does, so restoring the whole old row would
    // show up as a lost later change. For a refused archive followed by a star, t1 must end as
    // "t1*".
    struct Case {
        const char* name;
        const char* refusal;  // a trigger that refuses the change and nothing after it
        std::function<app::Task(app::App&)> change;
        bool takes_out;  // the later change is made on All Mail, where the thread still is
        std::function<app::Task(app::App&)> later;
    };
    const auto star = [](app::App& a) { return a.toggle_star(); };
    const auto unread = [](app::App& a) { return a.set_unread(true); };
    // The refusal comes when the change is queued, and it is matched on the label in the payload.
    // The star or unread change made later doesn't mention INBOX and passes.
    const char* refuse_inbox =
        "CREATE TRIGGER refuse BEFORE INSERT ON outbox WHEN NEW.payload_json LIKE '%INBOX%' "
        "BEGIN SELECT RAISE(ABORT, 'disk says no'); END";
    const std::vector<Case> cases = {
        {"archive", refuse_inbox, [](app::App& a) { return a.triage_remove("Archived", {}, {LabelId("INBOX")}); }, true,
         star},
        {"trash", refuse_inbox,
         [](app::App& a) { return a.triage_remove("Trashed", {LabelId("TRASH")}, {LabelId("INBOX")}); }, true, star},
        {"dismiss",
         "CREATE TRIGGER refuse BEFORE INSERT ON thread_state BEGIN SELECT RAISE(ABORT, 'disk says no'); END",
         [](app::App& a) { return a.hide_target("Dismissed", core::types::HideKind::Dismissed, std::nullopt); }, true,
         star},
        {"block",
         "CREATE TRIGGER refuse BEFORE INSERT ON blocked_senders BEGIN SELECT RAISE(ABORT, 'disk says no'); END",
         [](app::App& a) { return a.block_sender(); }, true, unread},
        {"star",
         "CREATE TRIGGER refuse BEFORE INSERT ON outbox WHEN NEW.payload_json LIKE '%STARRED%' "
         "BEGIN SELECT RAISE(ABORT, 'disk says no'); END",
         star, false, unread},
        {"mark unread",
         "CREATE TRIGGER refuse BEFORE INSERT ON outbox WHEN NEW.payload_json LIKE '%UNREAD%' "
         "BEGIN SELECT RAISE(ABORT, 'disk says no'); END",
         unread, false, star},
    };
    for (const auto& c : cases) {
        for (bool failure_first : {true, false}) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, failure_first ? "its failure first" : "the later result first"));
            MailApp f;
            seed_two(f);
            show_label(f, "INBOX");
            exec(f.app.store, c.refusal);
            // The store has refused the change, but the failure is held back, so the app still
            // shows the change as made.
            auto failed = app_test::run(c.change(f.app));
            // These changes took t1 out of the Inbox, so there is no row there for the later
            // change. All Mail still lists it.
            if (c.takes_out) show_label(f, "");
            // The later change acts on the first row, so the test goes no further if that isn't
            // t1.
            ASSERT_EQ(f.app.threads[0].id.value, "t1");
            auto done = app_test::run(c.later(f.app));
            ASSERT_EQ(only<m::MutationDone>(done).size(), 1u);
            ASSERT_TRUE(only<m::MutationDone>(done)[0].result);
            // Pointers let the loop swap the two sets without copying them. The messages are moved
            // out as they are delivered, so neither set can be used afterwards.
            for (auto* ms : failure_first ? std::vector{&failed, &done} : std::vector{&done, &failed})
                for (auto& msg : *ms) f.settle(f.app.update(std::move(msg)));
            const auto stored = f.stored("t1");
            ASSERT_FALSE(f.app.threads.empty());
            ASSERT_EQ(f.app.threads[0].id.value, "t1");
            // Each flag is compared with the store. That shows both halves of the rollback: the
            // refused change's flag has gone back and the later change's flag is still set.
            EXPECT_EQ(f.app.threads[0].starred, stored->starred);
            EXPECT_EQ(f.app.threads[0].unread, stored->unread);
            EXPECT_EQ(shown_rows(f.app),
                      store_list(f, c.takes_out ? std::nullopt : std::optional<std::string>("INBOX")));
            // The failed change's thread state and address are gone with it.
            EXPECT_TRUE(f.app.thread_states.empty());
            EXPECT_TRUE(f.app.blocked.empty());
            // Back in the Inbox, the list is the store's.
            show_label(f, "INBOX");
            // Reading the Inbox again shows that no leftover of the failed change is applied to a
            // newly loaded list.
            EXPECT_EQ(shown_rows(f.app), store_list(f, "INBOX"));
        }
    }
}

// The undo of a change puts back what that change did, never what an earlier change the
// store refused had left on the row.
TEST(MailChanges, AnUndoDoesNotBringBackARefusedChange) {
    for (bool undo_first : {false, true}) {
        SCOPED_TRACE(undo_first ? "undone before the refusal comes" : "undone after the refusal");
        MailApp f;
        seed_two(f);
        show_label(f, "INBOX");
        exec(f.app.store,
             "CREATE TRIGGER refuse BEFORE INSERT ON outbox WHEN NEW.payload_json LIKE '%STARRED%' "
             "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
        // The star is refused in the store, but its result is held, so the row in memory goes on
        // showing it.
        auto starred = app_test::run(f.app.toggle_star());
        // The row this archive takes away carries a star the store never accepted. An undo that
        // put the row back unchanged would bring that star with it.
        f.settle(f.app.triage_remove("Archived", {}, {LabelId("INBOX")}));
        if (undo_first) f.settle(f.app.perform_undo());
        for (auto& msg : starred) f.settle(f.app.update(std::move(msg)));
        if (!undo_first) f.settle(f.app.perform_undo());
        // The step handled last sets the status: the star's failure if the undo came first, the
        // undo if it came after.
        EXPECT_EQ(f.app.status.rfind(undo_first ? "Action failed" : "Undid: ", 0), 0u) << f.app.status;
        EXPECT_FALSE(f.stored("t1")->starred);
        EXPECT_EQ(shown_rows(f.app), (std::vector<std::string>{"t1", "t2"}));
        EXPECT_EQ(shown_rows(f.app), store_list(f, "INBOX"));
    }
}

}  // namespace
