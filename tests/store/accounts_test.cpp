/*
 * Checks what removing an account takes out of the store and what it leaves. fill() gives an
 * account rows in the tables of interest, and the tests then call remove_account and count what is
 * left with plain SQL through rows(). Filling two accounts alike shows a delete that forgets its
 * account filter, and a trigger that refuses one delete shows whether the whole removal is undone.
 */
#include "store/outbox.h"
#include "support/store_fixture.h"

namespace {

using namespace store_test;
namespace fs = std::filesystem;

const AccountId kA("a@example.com");
const AccountId kB("b@example.com");

class Accounts : public FileStore {
protected:
    // Mail, labels, states, outbox, cursor, to-dos, cached files and a calendar for one account.
    void fill(const AccountId& account) {
        // The account's id also serves as its address and as the to-do's account. An ASSERT that
        // fails here returns from fill() only, not from the test that called it.
        const std::string id = account.str();
        ASSERT_TRUE(run(store_->upsert_account(Account{account, id, "Name"})).has_value());
        ASSERT_TRUE(run(store_->upsert_labels(account, {Label{LabelId("INBOX"), "Inbox", LabelKind::System}})));
        ASSERT_TRUE(
            run(store_->upsert_threads(account, {thread("t1", {message("m1", "t1", 100)}, {"INBOX"}, id),
                                                 thread("t2", {message("m2", "t2", 200)}, {"INBOX", "STARRED"}, id)})));
        ASSERT_TRUE(run(store_->hide_thread(account, ThreadId("t1"), HideKind::Dismissed, std::nullopt, true, 1)));
        ASSERT_TRUE(run(store_->hide_thread(account, ThreadId("t2"), HideKind::Snoozed, 5000, true, 1)));
        ASSERT_TRUE(run(store_->set_sync_cursor(account, "cursor")));
        Todo todo;
        todo.id = "todo:" + id;
        ASSERT_TRUE(run(store_->upsert_todo(id, todo)));
        ASSERT_TRUE(run(
            store_->cache_attachment(account, MessageId("m1"), Attachment{"1", "a.txt", "text/plain", 3}, "abc", 1)));
        ASSERT_TRUE(run(store_->upsert_calendars(
            account, {core::calendar::Calendar{id, "primary", "Me", std::nullopt, true, "owner", true}})));
        core::calendar::CalEvent e;
        e.calendar_id = "primary";
        e.id = "ev";
        e.title = "Event";
        e.start.ts = 100;
        e.end.ts = 200;
        ASSERT_TRUE(run(store_->upsert_events(account, {e})));
        ASSERT_TRUE(run(store_->set_calendar_sync_token(account, "primary", std::string("tok"))));
    }
    // The column is a parameter because the accounts table keys its rows by id. The parts are
    // joined into the SQL as they stand, so they must not contain a quote.
    std::int64_t rows(const std::string& table, const AccountId& account, const std::string& column = "account_id") {
        auto c = conn();
        return query_int(*c, "SELECT COUNT(*) FROM " + table + " WHERE " + column + " = '" + account.str() + "'");
    }
};

TEST_F(Accounts, RemovalTakesEveryMailRowTheCacheAndItsToDosButNotCalendars) {
    fill(kA);
    fill(kB);
    Todo shared;
    shared.id = "todo:shared";
    // A to-do under the empty account belongs to neither filled account, so the removal must leave
    // it.
    ASSERT_TRUE(run(store_->upsert_todo("", shared)));
    ASSERT_TRUE(run(store_->block_sender(kA, "spam@ads.example", false, 1)));

    ASSERT_TRUE(run(store_->remove_account(kA)).has_value());

    // Each table is checked both ways: nothing left for the removed account, something left for
    // the other.
    for (const char* table : {"messages_fts", "messages", "thread_labels", "thread_state", "threads", "labels",
                              "attachment_cache", "outbox", "sync_state", "todos"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(rows(table, kA), 0);
        EXPECT_GT(rows(table, kB), 0);
    }
    EXPECT_EQ(rows("accounts", kA, "id"), 0);
    EXPECT_EQ(rows("todos", AccountId("")), 1);
    fs::path dir = *store_->attachments_dir();
    // The directory name is the account id with its full stop written as %2E.
    EXPECT_FALSE(fs::exists(dir / "a@example%2Ecom"));
    EXPECT_TRUE(fs::exists(dir / "b@example%2Ecom"));

    // Calendars, events, tokens and the blocked list stay.
    for (const char* table : {"calendars", "calendar_events", "calendar_sync_state"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(rows(table, kA), 1);
    }
    auto events = run(store_->list_events_between(std::nullopt, 0, 1000));
    ASSERT_TRUE(events.has_value());
    // fill() stored one event from 100 to 200 for each account, and both fall within 0 to 1000.
    EXPECT_EQ(events->size(), 2u);
    EXPECT_EQ(run(store_->list_blocked())->size(), 1u);

    auto accounts = store_->accounts_blocking();
    ASSERT_TRUE(accounts.has_value());
    ASSERT_EQ(accounts->size(), 1u);
    EXPECT_EQ((*accounts)[0].id, kB);

    // Removing what isn't there is fine.
    EXPECT_TRUE(run(store_->remove_account(AccountId("nobody@example.com"))).has_value());
}

// The trigger aborts the delete on sync_state, so deletes made earlier in the same removal have to
// be rolled back. The cached files must survive too, or the restored rows would point at nothing.
TEST_F(Accounts, AFailureInsideTheTransactionRemovesNothing) {
    fill(kA);
    {
        auto c = conn();
        ASSERT_TRUE(c->exec("CREATE TRIGGER no_cursor_delete BEFORE DELETE ON sync_state BEGIN SELECT RAISE(ABORT, "
                            "'refused'); END")
                        .has_value());
    }
    auto r = run(store_->remove_account(kA));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), core::AppError::Kind::Database);
    EXPECT_EQ(rows("threads", kA), 2);
    EXPECT_EQ(rows("messages_fts", kA), 2);
    EXPECT_EQ(rows("accounts", kA, "id"), 1);
    EXPECT_TRUE(fs::exists(*store_->attachments_dir() / "a@example%2Ecom"));
}

// The account id is the key: a second upsert with it leaves one row, carrying the later name.
TEST_F(Accounts, StoringAgainReplacesTheRow) {
    ASSERT_TRUE(run(store_->upsert_account(Account{kA, "a@example.com", "Old"})));
    ASSERT_TRUE(run(store_->upsert_account(Account{kA, "a@example.com", "New"})));
    auto accounts = store_->accounts_blocking();
    ASSERT_TRUE(accounts.has_value());
    ASSERT_EQ(accounts->size(), 1u);
    EXPECT_EQ((*accounts)[0].display_name, "New");
}

// An in-memory store has no directory for attachments, so the removal has to do without deleting
// files.
TEST(AccountsInMemory, RemovalWorksWithoutAnAttachmentDirectory) {
    auto s = store::Store::open_in_memory();
    ASSERT_TRUE(s.has_value());
    ASSERT_TRUE(run(s->upsert_account(Account{kA, "a@example.com", "A"})));
    ASSERT_TRUE(run(s->remove_account(kA)).has_value());
    EXPECT_TRUE(s->accounts_blocking()->empty());
}

}  // namespace
