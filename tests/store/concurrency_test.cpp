/*
 * Runs store calls from many threads at once and checks that no update is lost, no stored body
 * disappears and no call fails under contention. The tests share one store and start their threads
 * together through one helper, which returns only after all of them have finished, so the final
 * state can be read without further locking. The last test instead stays on one thread and follows
 * the process-wide count of pending writes from the call that creates a write to its end.
 */
#include <atomic>
#include <thread>

#include "platform/outstanding.h"
#include "support/store_fixture.h"

namespace {

using namespace store_test;

const AccountId kAcct("a@example.com");

// Runs `n` copies of `body(i)` at once, each on its own thread awaiting the store.
template <class F>
void at_once(int n, F body) {
    std::vector<std::thread> threads;
    // A starting gate: each thread adds itself and then yields until all n have arrived. Without
    // it the first threads could be done before the last were created, and the calls would hardly
    // overlap.
    std::atomic<int> ready{0};
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < n) std::this_thread::yield();
            body(i);
        });
    // The threads use the body and the gate by reference, so they must all end before this
    // function returns.
    for (auto& t : threads) t.join();
}

class Concurrency : public FileStore {};

TEST_F(Concurrency, LabelChangesOfManyTasksOnOneThreadAreAllKept) {
    ASSERT_TRUE(run(store_->upsert_threads(kAcct, {thread("t1", {message("m1", "t1", 1, "body")})})).has_value());
    constexpr int n = 40;
    std::atomic<int> failures{0};
    at_once(n, [&](int i) {
        // Each task adds its own label, L0 to L39, to the same thread. A change worked out from a
        // stale copy of the labels would erase another task's label and lower the final count.
        auto r = run(store_->modify_labels_local(kAcct, ThreadId("t1"), label_ids({"L" + std::to_string(i)}), {}));
        if (!r) {
            ADD_FAILURE() << r.error().display();
            failures.fetch_add(1);
        }
    });
    EXPECT_EQ(failures.load(), 0);
    auto t = run(store_->get_thread(kAcct, ThreadId("t1")));
    ASSERT_TRUE(t.has_value() && t->has_value());
    // The 40 added labels plus the one the thread started with, 41 in all, on the thread and on
    // its message alike.
    EXPECT_EQ((*t)->label_ids.size(), static_cast<std::size_t>(n + 1));
    EXPECT_EQ((*t)->messages[0].label_ids.size(), static_cast<std::size_t>(n + 1));
    EXPECT_EQ((*t)->messages[0].body_text, "body");
}

TEST_F(Concurrency, ASyncWithoutBodiesNeverDropsBodiesAPrefetchJustWrote) {
    for (int round = 0; round < 20; ++round) {
        // A new thread each round, so each race starts from a message without a body. Twenty
        // rounds give the scheduler more chances to order the calls differently.
        std::string id = "t" + std::to_string(round);
        ASSERT_TRUE(run(store_->upsert_threads(kAcct, {thread(id, {message("m" + id, id, 1)})})).has_value());
        at_once(6, [&](int i) {
            // One task brings the fetched body, the others resync headers or triage.
            core::Result<void> r;
            // Task 0 stores the body, tasks 1, 3 and 5 store the same message without one, and
            // tasks 2 and 4 change a label. Whichever runs last, the body must survive: an upsert
            // without a body may not blank one already stored.
            if (i == 0)
                r = run(store_->upsert_threads(kAcct, {thread(id, {message("m" + id, id, 1, "fetched body")})}));
            else if (i % 2 == 1)
                r = run(store_->upsert_threads(kAcct, {thread(id, {message("m" + id, id, 1)})}));
            else
                r = run(store_->modify_labels_local(kAcct, ThreadId(id), label_ids({"STARRED"}), {}));
            EXPECT_TRUE(r.has_value()) << r.error().display();
        });
        auto t = run(store_->get_thread(kAcct, ThreadId(id)));
        ASSERT_TRUE(t.has_value() && t->has_value());
        EXPECT_EQ((*t)->messages[0].body_text, "fetched body") << "round " << round;
    }
}

TEST_F(Concurrency, ReadersAndWritersRunSideBySide) {
    std::vector<Thread> seed;
    for (int i = 0; i < 50; ++i) {
        std::string id = "s" + std::to_string(i);
        seed.push_back(thread(id, {message("m" + id, id, i, "quarterly numbers " + id)}));
    }
    ASSERT_TRUE(run(store_->upsert_threads(kAcct, seed)).has_value());
    std::atomic<int> errors{0};
    at_once(16, [&](int i) {
        for (int k = 0; k < 10; ++k) {
            core::Result<void> r;
            // In each of the 10 steps the 16 tasks split evenly over the four kinds, 4 apiece, so
            // each kind runs 40 times. Adding k makes a task move through the kinds instead of
            // repeating one.
            switch ((i + k) % 4) {
                case 0: {
                    auto l = run(store_->list_threads(kAcct, LabelId("INBOX")));
                    if (!l) r = l.error();
                    break;
                }
                case 1: {
                    auto s = run(store_->search("quarterly", std::nullopt));
                    if (!s) r = s.error();
                    break;
                }
                case 2: {
                    // The id combines task and step, so no two writers touch the same new thread.
                    std::string id = "w" + std::to_string(i) + "-" + std::to_string(k);
                    r = run(store_->upsert_threads(kAcct, {thread(id, {message("m" + id, id, 100, "new")})}));
                    break;
                }
                default: {
                    auto e = run(store_->enqueue_outbox(
                        kAcct, store::outbox::ModifyLabels{ThreadId("s1"), label_ids({"X"}), {}}, 1));
                    if (!e) r = e.error();
                }
            }
            // The result starts out as success, and the read branches copy only their error into
            // it, so one check serves all four kinds.
            if (!r) {
                ADD_FAILURE() << r.error().display();
                errors.fetch_add(1);
            }
        }
    });
    EXPECT_EQ(errors.load(), 0);
    // One row for each of the 40 enqueue calls: identical changes to the same thread are not
    // merged.
    EXPECT_EQ(*run(store_->count_outbox()), 40);
}

// Ending the process waits for the writes on their way: each counts from the call that
// asks for it, before it is awaited, until it has ended; a write dropped unawaited ends
// its count, and reads never count.
TEST_F(Concurrency, WritesCountAsOnTheirWayFromTheCallThatAsksForThemUntilTheyEnd) {
    ASSERT_TRUE(run(store_->upsert_threads(kAcct, {thread("t1", {message("m1", "t1", 1, "body")})})).has_value());
    // The count belongs to the whole process, so the test compares against this starting value and
    // doesn't assume zero.
    const std::size_t idle = platform::outstanding::count();
    {
        auto change = store_->apply_label_change(kAcct, ThreadId("t1"), label_ids({"Work"}), {}, true, 100);
        core::types::Todo todo;
        todo.id = "todo:1";
        todo.title = "Call Ann";
        auto unordered = store_->upsert_todo("", todo);
        auto read = store_->list_threads(kAcct, std::nullopt);
        EXPECT_EQ(platform::outstanding::count(), idle + 2);
        EXPECT_TRUE(run(std::move(change)).has_value());
        EXPECT_EQ(platform::outstanding::count(), idle + 1);
        EXPECT_TRUE(run(std::move(read)).has_value());
        EXPECT_EQ(platform::outstanding::count(), idle + 1);
        EXPECT_TRUE(run(std::move(unordered)).has_value());
        EXPECT_EQ(platform::outstanding::count(), idle);
        // This write is never awaited. Leaving the block destroys it, which gives its count back
        // without adding an outbox row.
        auto dropped = store_->enqueue_outbox(kAcct, store::outbox::ModifyLabels{ThreadId("t1"), label_ids({"Work"}), {}}, 100);
        EXPECT_EQ(platform::outstanding::count(), idle + 1);
    }
    EXPECT_EQ(platform::outstanding::count(), idle);
    auto outbox = run(store_->count_outbox());
    ASSERT_TRUE(outbox.has_value());
    EXPECT_EQ(*outbox, 1) << "the label change's own row; the dropped one never ran";
}

}  // namespace
