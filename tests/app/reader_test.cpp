// Opening a thread against a store file and a recording provider: marking it read,
// fetching missing bodies without undoing queued changes, late results, the two
// prefetchers, and opening an attachment from the cache.

#include "app/reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <sstream>

#include "support/gated_mail.h"
#include "support/mail_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace m = app::message;
using app_test::MailApp;
using app_test::make_thread;
using app_test::only;
using app_test::run;
using app_test::ServerModel;
using app_test::sorted_labels;
using core::AppError;
using core::types::AccountId;
using core::types::Attachment;
using core::types::LabelId;
using core::types::MessageId;
using core::types::Thread;
using core::types::ThreadId;
using platform::runtime::block_on;
using Labels = std::vector<std::string>;

// Messages go through update in the order given; the tasks they lead to are returned.
std::vector<app::Task> deliver(app::App& a, std::vector<app::Message> ms) {
    // The tasks come back unrun, so a test that drops the result stops after this one round of
    // updates, while one that keeps it decides when the follow-up work happens.
    std::vector<app::Task> tasks;
    for (auto& msg : ms) tasks.push_back(a.update(std::move(msg)));
    return tasks;
}

// The thread `id` of `account`, stored without bodies; the server holds it with them.
// Earlier ids are newer, so lists and the prefetcher take them first.
void seed_without_bodies(MailApp& f, const AccountId& account, ServerModel& server, const std::vector<std::string>& ids,
                         std::vector<std::string> labels = {"INBOX"}) {
    std::vector<Thread> local;
    // With two ids the first gets 120 seconds added and the second 60, so the order of the list
    // follows the order of the argument. The message date is moved along with the thread date to
    // keep the two equal.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto full = make_thread(account.value, ids[i], labels);
        full.last_message_date += static_cast<std::int64_t>(ids.size() - i) * 60;
        full.messages[0].date = full.last_message_date;
        // The server's copy is taken before the body is reset. The other way round the server
        // would have no text to give either.
        server.server[ids[i]] = full;
        full.messages[0].body_text.reset();
        local.push_back(std::move(full));
    }
    // A failed ASSERT in a helper leaves the helper alone: the calling test goes on, without the
    // reload below.
    ASSERT_TRUE(block_on(f.app.store.upsert_threads(account, local)));
    f.reload();
}

// The whole call has to match, so a rule for "get b1" leaves "get b2" working. Returning nullopt
// lets the server model answer as usual.
std::optional<AppError> fail_on(const std::string& call, const std::string& wanted, const AppError& e) {
    if (call == wanted) return e;
    return std::nullopt;
}

// Searching backwards from position 0 can match only at the start, which makes this a starts-with
// test; each match adds 1 and each miss 0.
std::size_t calls_starting(const ServerModel& s, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& c : s.calls()) n += c.rfind(prefix, 0) == 0;
    return n;
}

// --- opening a thread

TEST(OpenThread, MarksTheThreadReadInListStoreAndOnTheServer) {
    struct Case {
        const char* name;
        bool unread;
        bool provider;
        std::size_t changes;  // local mark-read changes started
        Labels server_calls;
    };
    // The row without a provider still expects one local change: marking read is applied to the
    // store whether or not there is a server to tell. A thread already read starts no change at
    // all.
    const Case cases[] = {
        {"unread, connected", true, true, 1, {"modify t1 -UNREAD"}},
        {"unread, no provider", true, false, 1, {}},
        {"read", false, true, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailApp f;
        if (!c.provider) f.app.mail_providers.clear();
        Labels labels{"INBOX"};
        if (c.unread) labels.push_back("UNREAD");
        f.seed({make_thread(f.account.value, "t1", labels)});
        // open_thread changes the app's state before it returns and leaves the loading to the
        // task, so the checks up to the settle call see the immediate effect alone.
        app::Task task = f.app.open_thread(ThreadId("t1"));
        // At once, before anything ran.
        EXPECT_FALSE(f.app.threads[0].unread);
        ASSERT_TRUE(f.app.reader_thread);
        EXPECT_EQ(f.app.reader_thread->id.value, "t1");
        EXPECT_EQ(f.app.view_kind, app::ViewKind::Reader);
        EXPECT_EQ(f.app.base_view_kind, app::ViewKind::Reader);

        // Settling runs the task and feeds its messages back through update, together with the
        // work they lead to. The list it returns therefore holds both the load and the mark-read
        // result.
        auto ms = f.settle(task);
        ASSERT_EQ(only<m::ThreadOpened>(ms).size(), 1u);
        EXPECT_EQ(only<m::MutationDone>(ms).size(), c.changes);
        EXPECT_FALSE(f.stored("t1")->unread);
        EXPECT_EQ(sorted_labels(*f.stored("t1")), Labels{"INBOX"});
        // The reader shows the stored copy after the change, never the one before it.
        EXPECT_FALSE(f.app.reader_thread->unread);
        ASSERT_EQ(f.app.reader_thread->messages.size(), 1u);
        EXPECT_FALSE(f.app.reader_thread->messages[0].unread);
        // Draining sends what is still queued. The queue must end empty in each row, also where no
        // provider was there to record a call.
        f.drain();
        EXPECT_EQ(f.queued(), 0);
        EXPECT_EQ(f.mail->calls(), c.server_calls);
    }
}

TEST(OpenThread, AnIdNotListedStillSwitchesToTheReaderAndChangesNothing) {
    MailApp f;
    f.seed({make_thread(f.account.value, "t1", {"INBOX", "UNREAD"})});
    auto ms = f.settle(f.app.open_thread(ThreadId("elsewhere")));
    EXPECT_EQ(f.app.view_kind, app::ViewKind::Reader);
    EXPECT_TRUE(only<m::MutationDone>(ms).empty());
    EXPECT_EQ(f.app.status, "Thread not found");
    // The listed thread keeps its unread mark, which shows that the unknown id did not fall back
    // to the selected or first thread.
    EXPECT_TRUE(f.app.threads[0].unread);
    EXPECT_EQ(f.queued(), 0);
}

TEST(OpenThread, FetchesMissingBodiesOnceAndWritesThem) {
    for (bool with_body : {false, true}) {
        SCOPED_TRACE(with_body ? "bodies stored" : "bodies missing");
        MailApp f;
        if (with_body)
            f.seed({make_thread(f.account.value, "t1", {"INBOX"})});
        else
            seed_without_bodies(f, f.account, *f.mail, {"t1"});
        // The status is preset to a known text. With stored bodies it must be left alone; with a
        // fetch it is overwritten on the way and must read the same again at the end.
        f.app.status = "Inbox · 1";
        f.settle(f.app.open_thread(ThreadId("t1")));
        EXPECT_EQ(calls_starting(*f.mail, "get "), with_body ? 0u : 1u);
        ASSERT_TRUE(f.app.reader_thread);
        EXPECT_EQ(f.app.reader_thread->messages.at(0).body_text, "Hello from t1");
        EXPECT_EQ(f.stored("t1")->messages.at(0).body_text, "Hello from t1");
        // Only a fetch says so; the inbox status follows it.
        EXPECT_EQ(f.app.status, "Inbox · 1");
        // The stored copy now has its bodies: opening again asks the server nothing.
        f.settle(f.app.open_thread(ThreadId("t1")));
        // The count covers both openings, so 1 means that the second was served from the store,
        // and 0 that stored bodies were enough from the beginning.
        EXPECT_EQ(calls_starting(*f.mail, "get "), with_body ? 0u : 1u);
    }
}

TEST(OpenThread, AFailedFetchKeepsTheStoredCopyAndSaysSo) {
    MailApp f;
    seed_without_bodies(f, f.account, *f.mail, {"t1"});
    // Only the request for this thread's bodies fails; the load from the store is unaffected,
    // which is why the reader still has a thread to show.
    f.mail->fail = [](const std::string& call) { return fail_on(call, "get t1", AppError::network("down")); };
    f.settle(f.app.open_thread(ThreadId("t1")));
    EXPECT_EQ(f.app.status, "Couldn't load message: network error: down");
    ASSERT_TRUE(f.app.reader_thread);
    EXPECT_EQ(f.app.reader_thread->id.value, "t1");
    // The body is an optional that must still be unset. An empty string would count as present
    // here and fail the check.
    EXPECT_FALSE(f.stored("t1")->messages.at(0).body_text);
}

TEST(OpenThread, AThreadTheServerHoldsWithoutTextIsFetchedOnlyOnce) {
    MailApp f;
    seed_without_bodies(f, f.account, *f.mail, {"t1"});
    // The server's copy has an attachment and no text part at all.
    auto& server_copy = f.mail->server["t1"];
    server_copy.messages[0].body_text.reset();
    server_copy.messages[0].attachments = {Attachment{"2", "scan.pdf", "application/pdf", 10}};
    f.settle(f.app.open_thread(ThreadId("t1")));
    // The stored body is still missing after the first fetch, because the server had none. A check
    // that looked at the missing text alone would ask again here.
    f.settle(f.app.open_thread(ThreadId("t1")));
    EXPECT_EQ(calls_starting(*f.mail, "get "), 1u);
    // Nor does the prefetcher keep fetching it.
    auto ms = run(f.app.maybe_prefetch());
    ASSERT_EQ(only<m::BodiesPrefetched>(ms).size(), 1u);
    EXPECT_EQ(only<m::BodiesPrefetched>(ms)[0].fetched, 0u);
    EXPECT_EQ(only<m::BodiesPrefetched>(ms)[0].left, 0u);
    EXPECT_EQ(calls_starting(*f.mail, "get "), 1u);
}

TEST(OpenThread, ALateResultForAnotherThreadIsDropped) {
    MailApp f;
    auto older = make_thread(f.account.value, "t2", {"INBOX"});
    auto newer = make_thread(f.account.value, "t1", {"INBOX"});
    newer.last_message_date += 60;
    f.seed({newer, older});
    // run carries out a load and hands back its messages without passing them to update. Both
    // loads are thus finished before either is delivered, and the test can choose the order of
    // arrival.
    auto first = run(f.app.open_thread(ThreadId("t1")));
    auto second = run(f.app.open_thread(ThreadId("t2")));
    // The second load arrives first.
    deliver(f.app, second);
    deliver(f.app, first);
    ASSERT_TRUE(f.app.reader_thread);
    EXPECT_EQ(f.app.reader_thread->id.value, "t2");
    // The expanded card has to be that of t2. If the late t1 load were only half ignored, the
    // reader could show one thread with the expanded cards of the other.
    EXPECT_EQ(f.app.expanded, (std::set<MessageId>{MessageId("t2m")}));

    // Bodies of a thread the reader no longer shows change nothing either.
    auto late = make_thread(f.account.value, "t1", {"INBOX"});
    // The text differs from the stored one, so this message stands for a real change of content
    // that arrives for the wrong thread.
    late.messages[0].body_text = "late body";
    (void)f.app.update(m::ThreadBodiesLoaded{std::optional<Thread>(late)});
    EXPECT_EQ(f.app.reader_thread->id.value, "t2");
    EXPECT_EQ(f.app.expanded, (std::set<MessageId>{MessageId("t2m")}));
}

TEST(OpenThread, ALoadThatReturnsAfterTheReaderClosedLeavesItClosed) {
    struct Case {
        const char* how;
        std::function<app::Task(app::App&)> close;
    };
    // The three ways out pass through different entry points of the app, and each has to make the
    // load already under way count for nothing.
    const Case cases[] = {
        {"close button", [](app::App& a) { return a.update(m::CloseReader{}); }},
        {"Escape", [](app::App& a) { return a.dispatch(app::command::Action::Escape); }},
        {"another label", [](app::App& a) { return a.go_to_label("STARRED", "Starred"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        MailApp f;
        f.seed({make_thread(f.account.value, "t1", {"INBOX"})});
        // The load has finished, but its messages are held back until the reader is closed. That
        // reproduces a slow result without any timing in the test.
        auto load = run(f.app.open_thread(ThreadId("t1")));
        (void)c.close(f.app);
        // The pane is recorded rather than spelled out, as the ways of closing need not end in the
        // same one. What matters is that the late load does not move it.
        const auto pane = f.app.view_kind;
        EXPECT_NE(pane, app::ViewKind::Reader);
        deliver(f.app, load);
        EXPECT_EQ(f.app.view_kind, pane);
        EXPECT_FALSE(f.app.reader_thread);

        // Opened again, the new load is the one that counts.
        deliver(f.app, run(f.app.open_thread(ThreadId("t1"))));
        EXPECT_EQ(f.app.view_kind, app::ViewKind::Reader);
        ASSERT_TRUE(f.app.reader_thread);
        EXPECT_EQ(f.app.reader_thread->messages.at(0).body_text, "Hello from t1");
    }
}

TEST(OpenThread, ItsBodiesArrivingKeepTheExpandedCardsAnotherThreadShowsOnlyItsNewest) {
    MailApp f;
    auto two = make_thread(f.account.value, "t1", {"INBOX"});
    // The reply is a copy of the first message with its own id and a date 30 seconds later. That
    // makes t1m2 the newest card, the one that is open at the start.
    auto reply = two.messages[0];
    reply.id = MessageId("t1m2");
    reply.date += 30;
    two.messages.push_back(reply);
    two.message_count = 2;
    // Moving the thread's date forward as well puts t1 ahead of t2 in the list.
    two.last_message_date += 60;
    f.seed({two, make_thread(f.account.value, "t2", {"INBOX"})});
    f.settle(f.app.open_thread(ThreadId("t1")));
    EXPECT_EQ(f.app.expanded, (std::set<MessageId>{MessageId("t1m2")}));
    (void)f.app.update(m::MessageToggled{MessageId("t1m")});
    (void)f.app.update(m::QuotedToggled{MessageId("t1m")});
    // The same thread again, with its bodies: the cards the user opened stay open.
    (void)f.app.update(m::ThreadBodiesLoaded{f.stored("t1")});
    // Both cards are expected: t1m2 from opening the thread and t1m from the toggle. Had the
    // bodies been treated as a newly opened thread, only t1m2 would be left.
    EXPECT_EQ(f.app.expanded, (std::set<MessageId>{MessageId("t1m"), MessageId("t1m2")}));
    EXPECT_EQ(f.app.quoted_shown, (std::set<MessageId>{MessageId("t1m")}));
    // Opening a different thread starts afresh: neither the expanded cards nor the shown quotes of
    // t1 may carry over.
    f.settle(f.app.open_thread(ThreadId("t2")));
    EXPECT_EQ(f.app.expanded, (std::set<MessageId>{MessageId("t2m")}));
    EXPECT_TRUE(f.app.quoted_shown.empty());
}

TEST(OpenThread, TheReaderTextsAreMadeForTheBodiesThatCame) {
    MailApp f;
    f.seed({make_thread(f.account.value, "t1", {"INBOX"}), make_thread(f.account.value, "t2", {"INBOX"})});
    f.settle(f.app.open_thread(ThreadId("t1")));
    ASSERT_EQ(f.app.reader_texts.size(), 1u);
    EXPECT_EQ(f.app.reader_texts.at(MessageId("t1m")).fresh, "Hello from t1");
    // The bodies come again, one of them changed: its text is made anew.
    auto again = f.stored("t1");
    ASSERT_TRUE(again.has_value());
    again->messages[0].body_text = "Hello again\n\nOn Mon, Ann wrote:\n> Hello from t1";
    (void)f.app.update(m::ThreadBodiesLoaded{again});
    // The reference is taken after the update, since making the text anew may replace the entry.
    // The body splits at the "On Mon, Ann wrote:" line: what stands before it is fresh, without
    // the blank line between, and the rest is quoted.
    const app::ShownText& text = f.app.reader_texts.at(MessageId("t1m"));
    EXPECT_EQ(text.fresh, "Hello again");
    EXPECT_EQ(text.quoted, "On Mon, Ann wrote:\n> Hello from t1");
    // Comparing addresses shows that find hands out the kept entry for the message on screen. An
    // equal text made on the spot would not pass.
    EXPECT_EQ(app::find(f.app.reader_texts, f.app.reader_thread->messages[0]), &text);
    // Another thread: only its texts are kept.
    f.settle(f.app.open_thread(ThreadId("t2")));
    EXPECT_EQ(f.app.reader_texts.size(), 1u);
    EXPECT_TRUE(f.app.reader_texts.contains(MessageId("t2m")));
}

// A change the user makes while the server's copy is on its way stays, whether the copy
// comes for the open thread or from the prefetcher, and whether the change is still
// queued or reached the server meanwhile: it goes back on top of the older copy.
TEST(OpenThread, AQueuedChangeSurvivesTheServerCopyWrittenAfterIt) {
    // stored holds the labels t1 must end with in the store, after both the user's change and the
    // older server copy have been written.
    struct Change {
        const char* name;
        std::function<app::Task(app::App&)> act;
        Labels stored;
    };
    const Change changes[] = {
        {"archive", [](app::App& a) { return a.triage_remove("Archived", {}, {LabelId("INBOX")}); }, Labels{}},
        {"mark unread", [](app::App& a) { return a.set_unread(true); }, Labels{"INBOX", "UNREAD"}},
    };
    for (const auto& c : changes) {
        // The first flag picks the prefetcher over opening the thread, the second sends the change
        // before the copy arrives. Four pairs with two changes make eight runs.
        const std::pair<bool, bool> runs[] = {{false, false}, {true, false}, {false, true}, {true, true}};
        for (auto [prefetch, sent] : runs) {
            SCOPED_TRACE(std::string(c.name) + (prefetch ? ", prefetched" : ", opened") +
                         (sent ? ", sent meanwhile" : ", still queued"));
            MailApp f;
            auto gated = std::make_shared<app_test::GatedMail>();
            f.app.mail_providers[f.account] = gated;
            // The helper needs a server to fill, but the app talks to the gated provider. This
            // model is never asked for anything.
            ServerModel unused;
            seed_without_bodies(f, f.account, unused, {"t1"});
            f.seed({make_thread(f.account.value, "t2", {"INBOX"})});  // listed after t1, with its body
            // What the gate will release: t1 with its body and the labels from before the user's
            // change. Its date is set to the stored one, since seeding moved that forward by 60
            // seconds and the thread should keep its place.
            gated->full = make_thread(f.account.value, "t1", {"INBOX"});
            gated->full.last_message_date = f.stored("t1")->last_message_date;
            // The change stays queued until the test sends it.
            ASSERT_TRUE(f.app.runs.start_lane(f.account));

            app::Task fetch;
            if (prefetch) {
                fetch = f.app.maybe_prefetch();
            } else {
                // Opening takes two steps. The load from the store is delivered first, and the
                // tasks that come out of it include the fetch of the missing body. They are kept
                // unrun so the fetch can wait at the gate.
                auto tasks = deliver(f.app, run(f.app.open_thread(ThreadId("t1"))));
                fetch = app::Task::batch(std::move(tasks));
            }
            // The fetch blocks at the closed gate, so it runs on a thread of its own. The lambda
            // holds a copy of the task, while the app itself is used from the test's thread only.
            auto fetching = std::async(std::launch::async, [fetch]() { return run(fetch); });
            // The change may start only once the request has reached the provider. Made earlier,
            // it would not be a change during the fetch, and the case would prove nothing.
            ASSERT_TRUE(gated->gate.wait_for_arrival());
            f.settle(c.act(f.app));
            if (sent) {
                f.drain();
                ASSERT_EQ(f.queued(), 0);
            }
            // From here on the older copy can arrive. get waits for the other thread to finish,
            // and the messages are then delivered on this one.
            gated->gate.open();
            deliver(f.app, fetching.get());

            const auto stored = f.stored("t1");
            // Both halves have to survive: the text comes from the server's copy, the labels from
            // the user's change.
            EXPECT_EQ(stored->messages.at(0).body_text, "Hello from t1");
            EXPECT_EQ(sorted_labels(*stored), c.stored);
            // Reading the list again from the store shows that the outcome is not just in memory.
            // An archived t1 leaves t2 alone in the inbox; marked unread, both are listed.
            f.reload();
            EXPECT_EQ(f.app.threads.size(), c.stored.empty() ? 1u : 2u);
        }
    }
}

// --- the prefetchers

TEST(Prefetch, OnePassOfEachAtATimeAndOnlyWithAProvider) {
    struct Kind {
        const char* name;
        std::function<app::Task(app::App&)> start;
        // A pointer to the app's own flag for this prefetcher, so that the same checks can read
        // either flag.
        bool app::App::*running;
    };
    const Kind kinds[] = {
        {"bodies", [](app::App& a) { return a.maybe_prefetch(); }, &app::App::prefetching},
        {"attachments", [](app::App& a) { return a.maybe_prefetch_attachments(); }, &app::App::prefetching_attachments},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        MailApp f;
        app::Task first = k.start(f.app);
        EXPECT_FALSE(first.is_none());
        // The flag goes up when the task is made, not when it runs. A second start in between
        // therefore gets an empty task.
        EXPECT_TRUE(f.app.*k.running);
        EXPECT_TRUE(k.start(f.app).is_none());
        // The flag comes down when the result passes through update, even if the pass had nothing
        // to fetch.
        deliver(f.app, run(first));
        EXPECT_FALSE(f.app.*k.running);

        MailApp offline;
        offline.app.mail_providers.clear();
        EXPECT_TRUE(k.start(offline.app).is_none());
        // Without a provider the flag must stay down. There is no task whose result could lower it
        // again, so a raised flag would keep later passes from starting.
        EXPECT_FALSE(offline.app.*k.running);
    }
}

TEST(Prefetch, BodyPassesRunUntilNothingIsLeft) {
    MailApp f;
    // One more than six threads is enough to need a second pass; with eight, the first fetches six
    // and leaves two, and the second fetches those two.
    seed_without_bodies(f, f.account, *f.mail, {"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"});
    auto ms = f.settle(f.app.maybe_prefetch());
    const auto passes = only<m::BodiesPrefetched>(ms);
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].fetched, 6u);
    EXPECT_EQ(passes[0].left, 2u);
    EXPECT_EQ(passes[1].fetched, 2u);
    EXPECT_EQ(passes[1].left, 0u);
    EXPECT_EQ(calls_starting(*f.mail, "get "), 8u);
    // t1 belongs to the first pass and t8 to the last, so both have to have written their bodies
    // to the store.
    for (const auto& id : {"t1", "t8"})
        EXPECT_EQ(f.stored(id)->messages.at(0).body_text, std::string("Hello from ") + id);
    EXPECT_FALSE(f.app.prefetching);
    EXPECT_EQ(f.app.prefetch_left, 0u);
    EXPECT_TRUE(f.app.online);
}

TEST(Prefetch, AnOfflineErrorEndsTheBodyPassOtherErrorsSkipOneThread) {
    struct Case {
        const char* name;
        AppError error;
        std::uint64_t fetched, left;
        bool online;
        Labels second_account_calls;
    };
    // For a parse error the pass goes on: b2 and t1 are fetched, and b1 is the one left. For the
    // other two it stops at b1, so nothing is fetched and 2 are left: b1 and b2, since the account
    // of t1 is not reached.
    const Case cases[] = {
        {"network", AppError::network("down"), 0, 2, false, {}},
        {"authorisation", AppError::auth("expired"), 0, 2, false, {}},
        {"parse", AppError::parse("bad part"), 2, 1, true, {"get t1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailApp f;
        // Visited first: its id sorts before the fixture's account.
        const AccountId first("b@x.org");
        auto other = std::make_shared<ServerModel>();
        f.app.mail_providers[first] = other;
        f.app.runs.signed_in(first);
        seed_without_bodies(f, first, *other, {"b1", "b2"});
        seed_without_bodies(f, f.account, *f.mail, {"t1"});
        // The hook keeps its own copy of the error and goes on failing, so b1 fails again when the
        // second pass asks for it.
        other->fail = [e = c.error](const std::string& call) { return fail_on(call, "get b1", e); };

        auto ms = f.settle(f.app.maybe_prefetch());
        const auto passes = only<m::BodiesPrefetched>(ms);
        ASSERT_FALSE(passes.empty());
        EXPECT_EQ(passes[0].fetched, c.fetched);
        EXPECT_EQ(passes[0].left, c.left);
        EXPECT_EQ(passes[0].online, c.online);
        // Offline: the pass stops at once and no other starts. Otherwise the next pass
        // finds only the failing thread, fetches nothing and ends the run.
        EXPECT_EQ(passes.size(), c.online ? 2u : 1u);
        EXPECT_EQ(other->calls(), c.online ? (Labels{"get b1", "get b2", "get b1"}) : Labels{"get b1"});
        EXPECT_EQ(f.mail->calls(), c.second_account_calls);
        EXPECT_FALSE(f.app.prefetching);
        EXPECT_EQ(f.app.online, c.online);
    }
}

// Two inbox messages with two attachments each, and a part without an id that is never
// fetched; the newest message comes first.
void seed_attachments(MailApp& f) {
    auto a = make_thread(f.account.value, "t1", {"INBOX"});
    a.last_message_date += 60;
    a.messages[0].date = a.last_message_date;
    a.messages[0].attachments = {Attachment{"2", "a.pdf", "application/pdf", 3},
                                 Attachment{"3", "b.pdf", "application/pdf", 3}};
    auto b = make_thread(f.account.value, "t2", {"INBOX"});
    b.messages[0].attachments = {Attachment{"2", "c.txt", "text/plain", 3}, Attachment{"", "body", "text/plain", 3},
                                 Attachment{"3", "d.txt", "text/plain", 3}};
    f.seed({a, b});
    // The keys are message id, slash, part id. The part without an id gets no bytes, and the call
    // lists checked below leave no room for a request for it.
    for (const auto& key : {"t1m/2", "t1m/3", "t2m/2", "t2m/3"}) f.mail->attachment_bytes[key] = "abc";
}

bool cached(MailApp& f, const std::string& message, const std::string& attachment) {
    // The first test is whether the lookup worked, the second whether it found a file. A store
    // error therefore counts as not cached.
    auto p = block_on(f.app.store.attachment_path(f.account, MessageId(message), attachment, f.clock));
    return p && *p;
}

TEST(Prefetch, AttachmentPassesRunUntilEverythingIsCached) {
    MailApp f;
    seed_attachments(f);
    auto ms = f.settle(f.app.maybe_prefetch_attachments());
    const auto passes = only<m::AttachmentsPrefetched>(ms);
    ASSERT_EQ(passes.size(), 2u);
    // Four parts can be fetched and a pass takes three, so the first ends with more to do and the
    // second fetches the last one.
    EXPECT_EQ(passes[0].fetched, 3u);
    EXPECT_TRUE(passes[0].more);
    EXPECT_EQ(passes[1].fetched, 1u);
    EXPECT_FALSE(passes[1].more);
    EXPECT_EQ(f.mail->calls(),
              (Labels{"attachment t1m/2", "attachment t1m/3", "attachment t2m/2", "attachment t2m/3"}));
    EXPECT_TRUE(cached(f, "t2m", "3"));
    EXPECT_FALSE(f.app.prefetching_attachments);
    EXPECT_FALSE(f.app.caching_attachments);
}

TEST(Prefetch, AnOfflineErrorEndsTheAttachmentPassOtherErrorsSkipOne) {
    struct Case {
        const char* name;
        AppError error;
        std::uint64_t cached;
        bool more, online;
    };
    // In the provider row the failed part uses up one of the pass's three tries: two are cached,
    // and the fourth part is the reason more is true. The offline rows stop after one call and ask
    // for no further pass.
    const Case cases[] = {
        {"network", AppError::network("down"), 0, false, false},
        {"authorisation", AppError::auth("expired"), 0, false, false},
        {"provider", AppError::provider("no such part"), 2, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailApp f;
        seed_attachments(f);
        f.mail->fail = [e = c.error](const std::string& call) { return fail_on(call, "attachment t1m/2", e); };
        // One pass is run and looked at before its result is delivered. Settling would also run
        // the pass that follows and mix the two in the call count.
        auto ms = run(f.app.maybe_prefetch_attachments());
        const auto pass = only<m::AttachmentsPrefetched>(ms).at(0);
        EXPECT_EQ(pass.fetched, c.cached);
        EXPECT_EQ(pass.more, c.more);
        EXPECT_EQ(pass.online, c.online);
        EXPECT_EQ(f.mail->calls().size(), c.online ? 3u : 1u);
        deliver(f.app, ms);
        EXPECT_EQ(f.app.online, c.online);
        // The sign that attachments are being cached stays up between passes for as long as more
        // are to come.
        EXPECT_EQ(f.app.caching_attachments, c.more);
    }
}

// --- opening an attachment

struct OpenedFiles {
    std::vector<std::string> paths;
    std::string failure;  // what the opener answers
};

void record_opener(MailApp& f, std::shared_ptr<OpenedFiles> opened) {
    // The lambda shares ownership of the record, so the app can keep calling the opener while the
    // test reads the paths. The path is noted before the answer is given, so a failing opener
    // still counts as called.
    f.app.settings.file_opener = [opened](const std::string& path) {
        opened->paths.push_back(path);
        return opened->failure;
    };
}

std::string read_file(const fs::path& p) {
    // Binary mode keeps line ends as they are in the file, so the result can be compared with the
    // cached bytes.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The name climbs out of its directory and holds characters a shell would act on, so using it
// directly as a path or in a command line would show. The size is that of the content used below:
// "%PDF-1\n" has 7 bytes.
const Attachment kHostile{"2", "../../x;rm -rf ~.pdf", "application/pdf", 7};

TEST(OpenAttachment, OpensTheCachedFileInsideTheCacheAsOneArgument) {
    for (bool cached_first : {true, false}) {
        SCOPED_TRACE(cached_first ? "cached, no provider" : "fetched first");
        MailApp f;
        f.seed({make_thread(f.account.value, "t1", {"INBOX"})});
        f.mail->attachment_bytes["t1m/2"] = "%PDF-1\n";
        if (cached_first) {
            // The file is put in the cache directly and the provider then removed, so the cache is
            // the only place it can come from.
            ASSERT_TRUE(block_on(f.app.store.cache_attachment(f.account, MessageId("t1m"), kHostile, "%PDF-1\n", 1)));
            f.app.mail_providers.clear();
        }
        auto opened = std::make_shared<OpenedFiles>();
        record_opener(f, opened);
        // The reader's thread is set by hand instead of being opened, which keeps the server's
        // call list down to attachment requests.
        f.app.reader_thread = f.app.threads[0];

        f.settle(f.app.update(m::AttachmentClicked{MessageId("t1m"), kHostile}));
        EXPECT_EQ(f.app.status, "Opening ../../x;rm -rf ~.pdf…");
        ASSERT_EQ(opened->paths.size(), 1u);
        const fs::path path(opened->paths[0]);
        // Both paths are made canonical before they are compared, so links and ".." steps are
        // resolved. The slash added to the cache path keeps a neighbouring directory whose name
        // merely begins the same from matching.
        const fs::path cache = fs::canonical(*f.app.store.attachments_dir());
        EXPECT_TRUE(path.is_absolute()) << path;
        EXPECT_EQ(fs::canonical(path).string().rfind(cache.string() + "/", 0), 0u) << path;
        // The status shows the attachment's name as it came, but the file on disk must have none
        // of these characters in its own name. The extension stays.
        EXPECT_EQ(path.filename().string().find_first_of(" ;~/"), std::string::npos) << path;
        EXPECT_EQ(path.extension(), ".pdf");
        EXPECT_EQ(read_file(path), "%PDF-1\n");
        EXPECT_EQ(f.mail->calls(), cached_first ? Labels{} : Labels{"attachment t1m/2"});

        // Opened again: from the cache, whatever the provider.
        f.settle(f.app.update(m::AttachmentClicked{MessageId("t1m"), kHostile}));
        ASSERT_EQ(opened->paths.size(), 2u);
        EXPECT_EQ(opened->paths[1], opened->paths[0]);
        EXPECT_EQ(calls_starting(*f.mail, "attachment "), cached_first ? 0u : 1u);
    }
}

TEST(OpenAttachment, ReportsExactlyOneError) {
    struct Case {
        const char* name;
        bool provider;
        std::optional<AppError> server_error;
        std::string opener_failure;
        std::string status;
        std::size_t opened;
    };
    // Each row breaks a different step: no copy and no provider, a fetch that fails in two ways,
    // and an opener that cannot start. The first three end before the opener is called, so only
    // the last records a path.
    const Case cases[] = {
        {"not cached, no provider", false, std::nullopt, "",
         "Couldn't open attachment: provider error: attachment not cached (offline)", 0},
        {"server offline", true, AppError::network("down"), "", "Couldn't open attachment: network error: down", 0},
        {"server lacks the part", true, AppError::provider("no such part"), "",
         "Couldn't open attachment: provider error: no such part", 0},
        {"opener fails", true, std::nullopt, "could not start xdg-open: No such file or directory",
         "Couldn't open attachment: io error: could not start xdg-open: No such file or directory", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailApp f;
        f.seed({make_thread(f.account.value, "t1", {"INBOX"})});
        f.mail->attachment_bytes["t1m/2"] = "bytes";
        if (c.server_error)
            f.mail->fail = [e = *c.server_error](const std::string& call) {
                return fail_on(call, "attachment t1m/2", e);
            };
        if (!c.provider) f.app.mail_providers.clear();
        auto opened = std::make_shared<OpenedFiles>();
        opened->failure = c.opener_failure;
        record_opener(f, opened);
        f.app.reader_thread = f.app.threads[0];
        auto ms =
            f.settle(f.app.update(m::AttachmentClicked{MessageId("t1m"), Attachment{"2", "a.txt", "text/plain", 5}}));
        // Success and failure both come back as this one message, so a count of one means that no
        // step reported an error of its own beside it.
        EXPECT_EQ(only<m::AttachmentOpened>(ms).size(), 1u);
        EXPECT_EQ(f.app.status, c.status);
        EXPECT_EQ(opened->paths.size(), c.opened);
    }
}

}  // namespace
