// Every reader that walks the rows of a table: one stored value of the wrong type, in a
// row among good ones, fails the whole read. A reader that skipped the row or
// handed back the rows read before it would show the user a list with a hole in it
// and nothing to say why.

#include <functional>

#include "core/calendar.h"
#include "store/calendar.h"
#include "store/messages.h"
#include "store/outbox.h"
#include "store/thread_state.h"
#include "store/todos.h"
#include "support/store_fixture.h"

namespace {

using namespace store_test;
using store::db::Connection;

const AccountId kAcct("a@example.com");
// Later than all that has to be due: the seeded snoozes end at kNow - 1 = 999 and the outbox rows
// are queued with 1, 2 and 3, so a read of what is due finds three of each.
constexpr Time kNow = 1000;

// Threads t1, t2 and t3 of three messages each ("t2.1" ...), none with a body.
std::vector<Thread> three_threads() {
    std::vector<Thread> threads;
    for (int n = 1; n <= 3; ++n) {
        const std::string t = "t" + std::to_string(n);
        // Thread n holds the dates 100n to 100n + 2, so t2 has 200, 201 and 202 and no two
        // messages share a date.
        const Time at = 100 * n;
        threads.push_back(
            thread(t, {message(t + ".1", t, at), message(t + ".2", t, at + 1), message(t + ".3", t, at + 2)}));
    }
    return threads;
}

// Three of everything, the second ("2", "t2") being the one a case spoils.
void seed(store::Store& store) {
    // This lease ends with the function, before the test takes its own from the same pool.
    auto lease = store.pool()->get();
    ASSERT_TRUE(lease.has_value());
    Connection& c = **lease;
    // A fatal assertion in here returns from the lambda only, so seed would go on to its next
    // write. The caller's ASSERT_NO_FATAL_FAILURE is what ends the test.
    auto ok = [](const core::Result<void>& r) { ASSERT_TRUE(r.has_value()) << r.error().display(); };
    ok(store::messages::upsert_threads(c, kAcct, three_threads()));
    ok(store::messages::upsert_labels(c, kAcct,
                                      {{LabelId("L1"), "One", LabelKind::User},
                                       {LabelId("L2"), "Two", LabelKind::User},
                                       {LabelId("L3"), "Three", LabelKind::User}}));
    std::vector<core::calendar::Calendar> calendars;
    std::vector<core::calendar::CalEvent> events;
    for (int n = 1; n <= 3; ++n) {
        const std::string id = std::to_string(n);
        calendars.push_back({"", id, "Calendar " + id, std::nullopt, false, "owner", true});
        core::calendar::CalEvent e;
        e.account_id = kAcct.str();
        // All three events sit in calendar "1", so the read of one calendar's event ids also has a
        // good row on either side of the spoilt one.
        e.calendar_id = "1";
        e.id = id;
        e.title = "Event " + id;
        // The events run 100 to 150, 200 to 250 and 300 to 350, all inside the window of 0 to 1000
        // that the cases ask for.
        e.start = {100 * n, false, std::nullopt};
        e.end = {100 * n + 50, false, std::nullopt};
        e.status = "confirmed";
        events.push_back(std::move(e));

        Todo todo;
        todo.id = id;
        todo.title = "To-do " + id;
        // The values are 9, 8 and 7, so to-do 2 stays in the middle whichever way the list is
        // sorted.
        todo.created_at = 10 - n;  // newest first
        ok(store::todos::upsert(c, kAcct.str(), todo));

        const ThreadId t("t" + id);
        ok(store::thread_state::set(c, kAcct, t, HideKind::Snoozed, kNow - 1, n));
        // One label change for each thread, so the same three rows serve both due reads and the
        // read of pending label changes. The cases reach the second row as id = 2, which rests on
        // the table being empty when seeding starts.
        auto queued = store::outbox::enqueue(c, kAcct, store::outbox::ModifyLabels{t, {}, label_ids({"INBOX"})}, n);
        ASSERT_TRUE(queued.has_value()) << queued.error().display();
    }
    ok(store::calendar::upsert_calendars(c, kAcct, calendars));
    ok(store::calendar::upsert_events(c, kAcct, events));
}

// Cuts a read down to its row count, so that readers with unlike row types fit the one Read
// signature. An error passes through as it is, because the test checks its kind.
template <class T>
core::Result<std::size_t> size_of(const core::Result<T>& r) {
    if (!r) return r.error();
    return r->size();
}

// Each case runs twice: on the data as seeded, where the reader must give the expected count, and
// again after one value is spoilt, where it must fail. Without the first run, a reader that failed
// for some other reason, or found no rows at all, would go unnoticed.
TEST(StoreRowReaders, AWrongTypedValueInAMiddleRowFailsTheWholeRead) {
    using Read = std::function<core::Result<std::size_t>(Connection&)>;
    namespace m = store::messages;
    const std::vector<m::ThreadKey> keys = {{kAcct, ThreadId("t1")}, {kAcct, ThreadId("t2")}, {kAcct, ThreadId("t3")}};
    struct Case {
        const char* name;
        // SQL that leaves a value of the wrong type in the row. In a table that is not STRICT,
        // SQLite stores a blob unconverted in any column and keeps text such as 'yes' as text even
        // in a numeric one, so the value reaches the reader as written here.
        const char* corrupt;
        // A std::function, not a plain function pointer, since the reader of several threads
        // captures keys.
        Read read;
        std::size_t rows;  // what the read gives before the value is spoilt
    } cases[] = {
        {"thread list", "UPDATE threads SET unread = 'yes' WHERE id = 't2'",
         [](Connection& c) { return size_of(m::list_threads(c, kAcct, std::nullopt, std::nullopt)); }, 3},
        {"messages of a thread", "UPDATE messages SET subject = x'00' WHERE id = 't2.2'",
         [](Connection& c) -> core::Result<std::size_t> {
             CORE_TRY(t, m::get_thread(c, kAcct, ThreadId("t2")));
             // A thread that is not found counts as 0 rows, so the unspoilt run reports a wrong
             // count and never looks into an empty optional.
             return t ? t->messages.size() : 0;
         },
         3},
        {"messages of several threads", "UPDATE messages SET subject = x'00' WHERE id = 't2.2'",
         [&](Connection& c) -> core::Result<std::size_t> {
             // The 10 cuts nothing off here. Messages are counted, not threads: 3 threads of 3
             // give the 9 rows expected.
             CORE_TRY(threads, m::get_threads(c, keys, 10));
             std::size_t n = 0;
             for (const auto& t : threads) n += t.messages.size();
             return n;
         },
         9},
        {"labels", "UPDATE labels SET name = x'00' WHERE id = 'L2'",
         [](Connection& c) { return size_of(m::list_labels(c, kAcct)); }, 3},
        // The thread's id in every table, so it still joins and its messages still belong to it.
        {"threads needing bodies",
         "BEGIN; PRAGMA defer_foreign_keys = ON; UPDATE threads SET id = x'7432' WHERE id = 't2'; UPDATE "
         "thread_labels SET thread_id = x'7432' WHERE thread_id = 't2'; UPDATE messages SET thread_id = x'7432' "
         "WHERE thread_id = 't2'; COMMIT",
         [](Connection& c) { return size_of(m::inbox_threads_needing_bodies(c, kAcct, 10)); }, 3},
        {"inbox kept to the server's", "UPDATE thread_labels SET thread_id = x'7432' WHERE thread_id = 't2'",
         [](Connection& c) { return size_of(m::keep_inbox_to(c, kAcct, {})); }, 3},
        // Written again without bodies, the threads keep the stored ones, which are read first.
        {"stored bodies an upsert keeps", "UPDATE messages SET body_text = x'00' WHERE id = 't2.2'",
         [](Connection& c) -> core::Result<std::size_t> {
             // The ids are those already stored, so a good run replaces the threads and the count
             // stays 3. On the spoilt store the error has to come from this call, which returns it
             // before anything is counted.
             CORE_TRY_VOID(m::upsert_threads(c, kAcct, three_threads()));
             CORE_TRY(n, m::thread_count(c));
             return static_cast<std::size_t>(n);
         },
         3},
        {"to-dos", "UPDATE todos SET created_at = 'soon' WHERE id = '2'",
         [](Connection& c) { return size_of(store::todos::list(c, std::nullopt)); }, 3},
        {"calendars", "UPDATE calendars SET selected = 'yes' WHERE id = '2'",
         [](Connection& c) { return size_of(store::calendar::list_calendars(c, kAcct)); }, 3},
        {"events of a window", "UPDATE calendar_events SET data = x'00' WHERE id = '2'",
         [](Connection& c) { return size_of(store::calendar::list_events_between(c, kAcct, 0, 1000)); }, 3},
        {"event ids of a window", "UPDATE calendar_events SET id = x'32' WHERE id = '2'",
         [](Connection& c) { return size_of(store::calendar::event_ids_between(c, kAcct, "1", 0, 1000)); }, 3},
        {"hidden threads", "UPDATE thread_state SET snooze_until = 'later' WHERE thread_id = 't2'",
         [](Connection& c) { return size_of(store::thread_state::list_all(c)); }, 3},
        {"due snoozes", "UPDATE thread_state SET thread_id = x'7432' WHERE thread_id = 't2'",
         [](Connection& c) { return size_of(store::thread_state::wake_due(c, false, kNow)); }, 3},
        {"due outbox rows", "UPDATE outbox SET attempts = 'many' WHERE id = 2",
         [](Connection& c) { return size_of(store::outbox::list_due(c, kNow, 10)); }, 3},
        {"due outbox rows in order", "UPDATE outbox SET account_id = x'00' WHERE id = 2",
         [](Connection& c) { return size_of(store::outbox::list_due_in_order(c, kNow, 10)); }, 3},
        {"pending label changes", "UPDATE outbox SET payload_json = x'00' WHERE id = 2",
         [](Connection& c) { return size_of(store::outbox::pending_modify_labels(c)); }, 3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        for (bool spoilt : {false, true}) {
            // A new store for each run: a spoilt value can't reach the next case, and the ids the
            // SQL names are the same each time.
            auto store = store::Store::open_in_memory();
            ASSERT_TRUE(store.has_value()) << store.error().display();
            ASSERT_NO_FATAL_FAILURE(seed(*store));
            auto lease = store->pool()->get();
            ASSERT_TRUE(lease.has_value());
            if (spoilt) {
                // Success here doesn't prove that a row was changed, since an UPDATE that matches
                // nothing succeeds too. The read would then succeed as well, and the EXPECT_FALSE
                // below would report it.
                auto r = (*lease)->exec(k.corrupt);
                ASSERT_TRUE(r.has_value()) << k.corrupt << ": " << r.error().display();
            }
            auto got = k.read(**lease);
            // Not ASSERT: one reader's fault must not hide the next one's.
            if (!spoilt) {
                EXPECT_TRUE(got.has_value()) << got.error().display();
                if (got) {
                    EXPECT_EQ(*got, k.rows);
                }
            } else {
                // The streamed text is evaluated only when the expectation fails, which is just
                // when got holds a count to print.
                EXPECT_FALSE(got.has_value()) << "read " << *got << " rows";
                if (!got) {
                    // The kind shows that the failure came from the database layer and not from
                    // some other refusal.
                    EXPECT_EQ(got.error().kind(), core::AppError::Kind::Database) << got.error().display();
                }
            }
        }
    }
}

}  // namespace
