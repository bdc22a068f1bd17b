// Undo by key: a change asked for under a key keeps what it did, and its undo, asked for
// right after it (as a person undoes while the change is still being written) and
// awaited first, runs behind it in the account's order and takes back exactly that, or
// nothing when the change failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "store/outbox.h"
#include "support/store_fixture.h"

namespace {

using namespace store_test;
using store::UndoKey;
namespace outbox = store::outbox;

const AccountId kAcct("a@example.com");
const std::string kSpam = "ann@example.com";  // the builders' sender

class UndoByKey : public MemStore {
protected:
    void SetUp() override {
        MemStore::SetUp();
        upsert({thread("t1", {message("m1", "t1", 1, "x")}), thread("t2", {message("m2", "t2", 2, "y")})});
    }
    std::vector<std::string> labels_of(const std::string& id) {
        auto t = run(store_->get_thread(kAcct, ThreadId(id)));
        EXPECT_TRUE(t.has_value() && t->has_value());
        return t && *t ? names((*t)->label_ids) : std::vector<std::string>{};
    }
    bool listed(const std::string& address) {
        auto all = run(store_->list_blocked()).value();
        return std::find(all.begin(), all.end(), address) != all.end();
    }
    // Awaits the undo's writes here while the change is awaited on another thread, a
    // while later: the order the writes are awaited in does not matter, the order they
    // were asked for does. Yields the change's result.
    template <class T>
    T undo_first(boost::asio::awaitable<T> change, std::vector<boost::asio::awaitable<core::Result<void>>> undo) {
        auto later = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return run(std::move(change));
        });
        for (auto& u : undo) {
            auto r = run(std::move(u));
            EXPECT_TRUE(r.has_value()) << r.error().display();
        }
        return later.get();
    }
    static boost::asio::awaitable<core::Result<void>> as_void(
        boost::asio::awaitable<core::Result<std::vector<std::string>>> list) {
        auto r = co_await std::move(list);
        if (!r) co_return r.error();
        co_return core::Result<void>();
    }
};

TEST_F(UndoByKey, ALabelChangeUndoneBeforeItRanIsTakenBackOrLeftAloneWhenItFailed) {
    struct Case {
        const char* name;
        std::vector<std::string> add, remove;
        bool refused;  // the store refuses the change (its row for the server)
        std::vector<std::string> after;
    } cases[] = {
        {"archive", {}, {"INBOX"}, false, {"INBOX"}},
        {"star", {"STARRED"}, {}, false, {"INBOX"}},
        // A refused change altered nothing, and its undo has nothing to take back: were
        // it to write, the same refusal would fail it.
        {"refused archive", {}, {"INBOX"}, true, {"INBOX"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DROP TRIGGER IF EXISTS refuse_rows");
        sql("DELETE FROM outbox");
        if (c.refused) sql("CREATE TRIGGER refuse_rows BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'full'); END");
        const UndoKey key = store_->undo_key();
        auto change = store_->apply_label_change(kAcct, ThreadId("t1"), label_ids(c.add), label_ids(c.remove), true,
                                                 5, key);
        std::vector<boost::asio::awaitable<core::Result<void>>> undo;
        undo.push_back(store_->undo_label_change(kAcct, ThreadId("t1"), key, true, 6));
        EXPECT_EQ(undo_first(std::move(change), std::move(undo)).has_value(), !c.refused);
        EXPECT_EQ(labels_of("t1"), c.after);
        EXPECT_EQ(sql_int("SELECT COUNT(*) FROM outbox"), c.refused ? 0 : 2) << "the change's row and its undo's";
        // The undo took what was kept: a second one changes nothing.
        ASSERT_TRUE(run(store_->undo_label_change(kAcct, ThreadId("t1"), key, true, 7)).has_value());
        EXPECT_EQ(sql_int("SELECT COUNT(*) FROM outbox"), c.refused ? 0 : 2);
    }
}

TEST_F(UndoByKey, ABlockUndoneBeforeItRanUnblocksOnlyWhatItAddedAndBringsBackWhatItArchived) {
    struct Case {
        const char* name;
        bool listed_before;
    } cases[] = {{"a new address", false}, {"an address listed already", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM blocked_senders");
        if (c.listed_before) sql("INSERT INTO blocked_senders (email, created_at) VALUES ('" + kSpam + "', 1)");
        const UndoKey key = store_->undo_key();
        auto block = store_->block_and_archive(kAcct, kSpam, false, 5, key);
        std::vector<boost::asio::awaitable<core::Result<void>>> undo;
        undo.push_back(as_void(store_->unblock_after(kAcct, kSpam, key)));
        undo.push_back(store_->return_to_inbox(kAcct, key, false, 6));
        EXPECT_TRUE(undo_first(std::move(block), std::move(undo)).has_value());
        EXPECT_EQ(listed(kSpam), c.listed_before);
        EXPECT_EQ(labels_of("t1"), std::vector<std::string>{"INBOX"});
        EXPECT_EQ(labels_of("t2"), std::vector<std::string>{"INBOX"});
    }
}

TEST_F(UndoByKey, ATrashedQueuedMessageUndoneBeforeItRanIsQueuedAgainAndOneSentAlreadyIsLeftAlone) {
    struct Case {
        const char* name;
        bool queued;  // false: it went out before it was trashed
        std::int64_t rows_after;
    } cases[] = {{"queued", true, 1}, {"sent already", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM outbox");
        const ThreadId placeholder(std::string("outbox:") + c.name);
        if (c.queued) {
            Thread p = thread(placeholder.value, {message(placeholder.value + ":0", placeholder.value, 3, "z", {"OUTBOX"})},
                              {"OUTBOX"});
            core::draft::Draft d;
            d.to = {"bob@example.com"};
            d.subject = "Lunch";
            ASSERT_TRUE(run(store_->queue_send(kAcct, p, outbox::Send{d, placeholder.value, std::nullopt, std::nullopt}, 4)).has_value());
        }
        const UndoKey key = store_->undo_key();
        auto cancel = store_->cancel_send(kAcct, placeholder, key);
        std::vector<boost::asio::awaitable<core::Result<void>>> undo;
        undo.push_back(store_->restore_send(kAcct, placeholder, key, 6));
        auto cancelled = undo_first(std::move(cancel), std::move(undo));
        ASSERT_TRUE(cancelled.has_value()) << cancelled.error().display();
        EXPECT_EQ(cancelled->has_value(), c.queued);
        EXPECT_EQ(sql_int("SELECT COUNT(*) FROM outbox WHERE kind = 'send'"), c.rows_after);
        if (c.queued) {
            EXPECT_EQ(labels_of(placeholder.value), std::vector<std::string>{"OUTBOX"});
        }
    }
}

}  // namespace

namespace {

// An undo whose write fails leaves the change's outcome kept, so the undo can be made
// again; the one that commits uses it up. Each kind of undoable change.
TEST_F(UndoByKey, AnUndoWhoseWriteFailedCanBeMadeAgain) {
    struct Case {
        const char* name;
        std::function<void(UndoKey)> change;
        std::function<boost::asio::awaitable<core::Result<void>>(UndoKey)> undo;
        std::function<bool()> undone;
    } cases[] = {
        {"archive",
         [&](UndoKey key) {
             ASSERT_TRUE(run(store_->apply_label_change(kAcct, ThreadId("t1"), label_ids({}), label_ids({"INBOX"}),
                                                        true, 5, key)));
         },
         [&](UndoKey key) { return store_->undo_label_change(kAcct, ThreadId("t1"), key, true, 6); },
         [&] { return labels_of("t1") == std::vector<std::string>{"INBOX"}; }},
        {"block",
         [&](UndoKey key) { ASSERT_TRUE(run(store_->block_and_archive(kAcct, kSpam, true, 5, key))); },
         [&](UndoKey key) { return store_->return_to_inbox(kAcct, key, true, 6); },
         [&] { return labels_of("t1") == std::vector<std::string>{"INBOX"}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DROP TRIGGER IF EXISTS refuse_rows");
        const UndoKey key = store_->undo_key();
        c.change(key);
        sql("CREATE TRIGGER refuse_rows BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'full'); END");
        EXPECT_FALSE(run(c.undo(key)).has_value());
        EXPECT_FALSE(c.undone());
        sql("DROP TRIGGER refuse_rows");
        ASSERT_TRUE(run(c.undo(key)).has_value());
        EXPECT_TRUE(c.undone());
    }
}

// The outcomes kept are the latest: when full, the oldest is forgotten, never the newest.
TEST(Undoable, WhenFullForgetsTheOldestOutcome) {
    store::detail::Undoable kept;
    std::vector<UndoKey> keys;
    for (int i = 0; i < 200; ++i) {
        keys.push_back(kept.next());
        kept.keep(keys.back(), store::LabelOutcome{});
    }
    EXPECT_FALSE(kept.find<store::LabelOutcome>(keys.front()));
    EXPECT_TRUE(kept.find<store::LabelOutcome>(keys.back()));
    EXPECT_TRUE(kept.find<store::LabelOutcome>(keys[keys.size() - 2]));
    kept.forget(keys.back());
    EXPECT_FALSE(kept.find<store::LabelOutcome>(keys.back()));
}

}  // namespace
