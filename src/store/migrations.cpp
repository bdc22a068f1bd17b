// The schema migrations, in order. A released migration is never edited: the next
// change is a new step.

#include "store/db.h"

namespace store::db {

namespace {

// 1: base schema, single account.
constexpr const char* M1 = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL,
    display_name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sync_state (
    account_id TEXT PRIMARY KEY,
    last_history_id TEXT
);
CREATE TABLE IF NOT EXISTS labels (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    kind TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS threads (
    id TEXT PRIMARY KEY,
    subject TEXT NOT NULL DEFAULT '',
    snippet TEXT NOT NULL DEFAULT '',
    participants_json TEXT NOT NULL DEFAULT '[]',
    message_count INTEGER NOT NULL DEFAULT 0,
    last_message_date INTEGER NOT NULL DEFAULT 0,
    unread INTEGER NOT NULL DEFAULT 0,
    starred INTEGER NOT NULL DEFAULT 0,
    label_ids_json TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS idx_threads_date ON threads (last_message_date DESC);
CREATE TABLE IF NOT EXISTS messages (
    id TEXT PRIMARY KEY,
    thread_id TEXT NOT NULL,
    from_json TEXT NOT NULL DEFAULT '{}',
    to_json TEXT NOT NULL DEFAULT '[]',
    cc_json TEXT NOT NULL DEFAULT '[]',
    subject TEXT NOT NULL DEFAULT '',
    snippet TEXT NOT NULL DEFAULT '',
    body_text TEXT,
    body_html TEXT,
    date INTEGER NOT NULL DEFAULT 0,
    unread INTEGER NOT NULL DEFAULT 0,
    starred INTEGER NOT NULL DEFAULT 0,
    label_ids_json TEXT NOT NULL DEFAULT '[]',
    attachments_json TEXT NOT NULL DEFAULT '[]',
    FOREIGN KEY (thread_id) REFERENCES threads (id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_messages_thread ON messages (thread_id);
CREATE INDEX IF NOT EXISTS idx_messages_thread_date ON messages (thread_id, date ASC);
CREATE TABLE IF NOT EXISTS thread_labels (
    thread_id TEXT NOT NULL,
    label_id TEXT NOT NULL,
    PRIMARY KEY (thread_id, label_id)
);
CREATE INDEX IF NOT EXISTS idx_thread_labels_label ON thread_labels (label_id);
CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5 (
    message_id UNINDEXED,
    thread_id UNINDEXED,
    subject,
    snippet,
    body_text,
    sender,
    tokenize = 'unicode61 remove_diacritics 2',
    prefix = '2 3'
);
)sql";

// 2: an id column for stored messages, nullable and without a default, so SQLite adds it without
// rewriting the table and messages already stored read NULL. Unlike CREATE TABLE IF NOT EXISTS,
// ADD COLUMN fails when the column is already there, so this step must run exactly once. Step 10
// drops the table and lists the column in its own CREATE TABLE.
constexpr const char* M2 = "ALTER TABLE messages ADD COLUMN rfc822_message_id TEXT;";

// 3: the queue of local changes. AUTOINCREMENT keeps the id of a deleted row from being given out
// again, so id order is queue order and an id still held after its row is gone cannot hit a newer
// row. next_attempt_at defaults to 0, which makes a new row due at once. The table names the
// account from the start, which is why step 10 empties it instead of rebuilding it. thread_id may
// be NULL, as it is for sends.
constexpr const char* M3 = R"sql(
CREATE TABLE IF NOT EXISTS outbox (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    thread_id TEXT,
    payload_json TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    next_attempt_at INTEGER NOT NULL DEFAULT 0,
    last_error TEXT
);
CREATE INDEX IF NOT EXISTS idx_outbox_due ON outbox (next_attempt_at, id);
)sql";

// 4: one row per attachment of a message, with the place of its file in rel_path. The index on
// last_access lets the least recently used rows be found first; a row written without a time has 0
// and so sorts as the oldest. Deleting a row does nothing to the file itself. Step 10 builds the
// table again with the account at the front of the key.
constexpr const char* M4 = R"sql(
CREATE TABLE IF NOT EXISTS attachment_cache (
    message_id TEXT NOT NULL,
    attachment_id TEXT NOT NULL,
    filename TEXT NOT NULL DEFAULT '',
    mime_type TEXT NOT NULL DEFAULT '',
    size INTEGER NOT NULL DEFAULT 0,
    rel_path TEXT NOT NULL,
    fetched_at INTEGER NOT NULL DEFAULT 0,
    last_access INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (message_id, attachment_id)
);
CREATE INDEX IF NOT EXISTS idx_attachment_lru ON attachment_cache (last_access);
)sql";

// 5: the address is the whole key, so a block holds for all accounts, and no later step here adds
// an account to it. SQLite compares this key byte by byte, so two spellings that differ in case
// are two rows unless the writer folds them first. The steps that empty the mail cache leave this
// table alone.
constexpr const char* M5 = R"sql(
CREATE TABLE IF NOT EXISTS blocked_senders (
    email TEXT PRIMARY KEY,
    created_at INTEGER NOT NULL DEFAULT 0
);
)sql";

constexpr const char* M6 = R"sql(
CREATE TABLE IF NOT EXISTS todos (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL DEFAULT '',
    notes TEXT NOT NULL DEFAULT '',
    done INTEGER NOT NULL DEFAULT 0,
    due_date INTEGER,
    created_at INTEGER NOT NULL DEFAULT 0,
    completed_at INTEGER,
    source_thread_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_todos_done_due ON todos (done, due_date);
)sql";

// 7: the thread is the key, so it has at most one state at a time. There is no foreign key to
// threads, so deleting a thread does not take its state along; that has to be deleted by its own
// statement. snooze_until is NULL for a state without an end, and a comparison such as
// snooze_until <= now does not match NULL, so such rows stay out of a search for due ones.
constexpr const char* M7 = R"sql(
CREATE TABLE IF NOT EXISTS thread_state (
    thread_id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    snooze_until INTEGER,
    hidden_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_thread_state_due ON thread_state (snooze_until);
)sql";

// 8 and 9: empty the mail cache (files in the attachment directory stay).
constexpr const char* M8 = R"sql(
DELETE FROM messages_fts;
DELETE FROM messages;
DELETE FROM thread_labels;
DELETE FROM thread_state;
DELETE FROM threads;
DELETE FROM labels;
DELETE FROM attachment_cache;
DELETE FROM outbox;
DELETE FROM sync_state;
)sql";

// 10: every mail table keyed by account; everything syncs again from the start.
constexpr const char* kM10 = R"sql(
DROP TABLE IF EXISTS messages_fts;
DROP TABLE IF EXISTS messages;
DROP TABLE IF EXISTS thread_labels;
DROP TABLE IF EXISTS thread_state;
DROP TABLE IF EXISTS threads;
DROP TABLE IF EXISTS labels;
DROP TABLE IF EXISTS attachment_cache;
DELETE FROM outbox;
DELETE FROM sync_state;
CREATE TABLE threads (
    account_id TEXT NOT NULL,
    id TEXT NOT NULL,
    subject TEXT NOT NULL DEFAULT '',
    snippet TEXT NOT NULL DEFAULT '',
    participants_json TEXT NOT NULL DEFAULT '[]',
    message_count INTEGER NOT NULL DEFAULT 0,
    last_message_date INTEGER NOT NULL DEFAULT 0,
    unread INTEGER NOT NULL DEFAULT 0,
    starred INTEGER NOT NULL DEFAULT 0,
    label_ids_json TEXT NOT NULL DEFAULT '[]',
    PRIMARY KEY (account_id, id)
);
CREATE INDEX idx_threads_acct_date ON threads (account_id, last_message_date DESC);
CREATE TABLE messages (
    account_id TEXT NOT NULL,
    id TEXT NOT NULL,
    thread_id TEXT NOT NULL,
    from_json TEXT NOT NULL DEFAULT '{}',
    to_json TEXT NOT NULL DEFAULT '[]',
    cc_json TEXT NOT NULL DEFAULT '[]',
    subject TEXT NOT NULL DEFAULT '',
    snippet TEXT NOT NULL DEFAULT '',
    body_text TEXT,
    body_html TEXT,
    date INTEGER NOT NULL DEFAULT 0,
    unread INTEGER NOT NULL DEFAULT 0,
    starred INTEGER NOT NULL DEFAULT 0,
    label_ids_json TEXT NOT NULL DEFAULT '[]',
    attachments_json TEXT NOT NULL DEFAULT '[]',
    rfc822_message_id TEXT,
    PRIMARY KEY (account_id, id),
    FOREIGN KEY (account_id, thread_id) REFERENCES threads (account_id, id) ON DELETE CASCADE
);
CREATE INDEX idx_messages_acct_thread ON messages (account_id, thread_id);
CREATE INDEX idx_messages_acct_thread_date ON messages (account_id, thread_id, date ASC);
CREATE TABLE thread_labels (
    account_id TEXT NOT NULL,
    thread_id TEXT NOT NULL,
    label_id TEXT NOT NULL,
    PRIMARY KEY (account_id, thread_id, label_id)
);
CREATE INDEX idx_thread_labels_acct_label ON thread_labels (account_id, label_id);
CREATE VIRTUAL TABLE messages_fts USING fts5 (
    account_id UNINDEXED,
    message_id UNINDEXED,
    thread_id UNINDEXED,
    subject,
    snippet,
    body_text,
    sender,
    tokenize = 'unicode61 remove_diacritics 2',
    prefix = '2 3'
);
CREATE TABLE labels (
    account_id TEXT NOT NULL,
    id TEXT NOT NULL,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    PRIMARY KEY (account_id, id)
);
CREATE TABLE thread_state (
    account_id TEXT NOT NULL,
    thread_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    snooze_until INTEGER,
    hidden_at INTEGER NOT NULL,
    PRIMARY KEY (account_id, thread_id)
);
CREATE INDEX idx_thread_state_due ON thread_state (snooze_until);
CREATE TABLE attachment_cache (
    account_id TEXT NOT NULL,
    message_id TEXT NOT NULL,
    attachment_id TEXT NOT NULL,
    filename TEXT NOT NULL DEFAULT '',
    mime_type TEXT NOT NULL DEFAULT '',
    size INTEGER NOT NULL DEFAULT 0,
    rel_path TEXT NOT NULL,
    fetched_at INTEGER NOT NULL DEFAULT 0,
    last_access INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (account_id, message_id, attachment_id)
);
CREATE INDEX idx_attachment_lru ON attachment_cache (last_access);
ALTER TABLE todos ADD COLUMN account_id TEXT NOT NULL DEFAULT '';
)sql";

// 11: calendar tables, keyed by account from the start. An event's key includes its calendar, so
// one event id may occur in two calendars of an account. The whole event is in data, while
// start_ts, end_ts and all_day repeat parts of it for the window index; a writer must change both
// together, as step 12 does. No foreign keys tie these tables, so removing a calendar leaves its
// events and its sync token until they are deleted too. A NULL sync_token means none is stored.
constexpr const char* kM11 = R"sql(
CREATE TABLE IF NOT EXISTS calendars (
    account_id TEXT NOT NULL,
    id TEXT NOT NULL,
    name TEXT NOT NULL DEFAULT '',
    color TEXT,
    primary_cal INTEGER NOT NULL DEFAULT 0,
    access_role TEXT NOT NULL DEFAULT 'reader',
    selected INTEGER NOT NULL DEFAULT 1,
    PRIMARY KEY (account_id, id)
);
CREATE TABLE IF NOT EXISTS calendar_events (
    account_id TEXT NOT NULL,
    calendar_id TEXT NOT NULL,
    id TEXT NOT NULL,
    ical_uid TEXT,
    start_ts INTEGER NOT NULL DEFAULT 0,
    end_ts INTEGER NOT NULL DEFAULT 0,
    all_day INTEGER NOT NULL DEFAULT 0,
    data TEXT NOT NULL,
    updated INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (account_id, calendar_id, id)
);
CREATE INDEX IF NOT EXISTS idx_calendar_events_window ON calendar_events (account_id, start_ts, end_ts);
CREATE TABLE IF NOT EXISTS calendar_invites (
    account_id TEXT NOT NULL,
    message_id TEXT NOT NULL,
    method TEXT NOT NULL DEFAULT '',
    ical_uid TEXT,
    raw_ics TEXT NOT NULL DEFAULT '',
    data TEXT NOT NULL,
    PRIMARY KEY (account_id, message_id)
);
CREATE TABLE IF NOT EXISTS calendar_sync_state (
    account_id TEXT NOT NULL,
    calendar_id TEXT NOT NULL,
    sync_token TEXT,
    PRIMARY KEY (account_id, calendar_id)
);
)sql";

// 12: all-day events move to 00:00 UTC of their local date (the machine's zone at the
// time of the migration), in the columns and in the stored record alike.
constexpr const char* kM12 = R"sql(
UPDATE calendar_events SET
    start_ts = CAST(strftime('%s', date(start_ts, 'unixepoch', 'localtime')) AS INTEGER),
    end_ts = CAST(strftime('%s', date(end_ts, 'unixepoch', 'localtime')) AS INTEGER),
    data = json_set(data,
        '$.start.ts', CAST(strftime('%s', date(json_extract(data, '$.start.ts'), 'unixepoch', 'localtime')) AS INTEGER),
        '$.end.ts', CAST(strftime('%s', date(json_extract(data, '$.end.ts'), 'unixepoch', 'localtime')) AS INTEGER))
WHERE all_day = 1;
)sql";

// 13: a row being performed is claimed by one program until a moment passes, so two
// programs on one store never send the same message.
constexpr const char* kM13 = R"sql(
ALTER TABLE outbox ADD COLUMN claimed_by TEXT;
ALTER TABLE outbox ADD COLUMN claimed_until INTEGER NOT NULL DEFAULT 0;
)sql";

// 14: the message ids a message names in its References and In-Reply-To headers, as
// JSON lists; rows from before read as empty lists.
constexpr const char* kM14 = R"sql(
ALTER TABLE messages ADD COLUMN references_json TEXT;
ALTER TABLE messages ADD COLUMN in_reply_to_json TEXT;
)sql";

}  // namespace

// The position is the step number less one: index 0 is step 1 and index 9 is kM10. M8 stands twice
// to fill steps 8 and 9, which keeps the later ones in place. Order matters, as kM12 rewrites a
// table of kM11, kM13 alters the outbox of M3, and kM14 alters the messages table that kM10
// builds. kSchemaVersion must grow with the list: one entry too many does not compile, but one too
// few leaves a null pointer at the end.
const std::array<const char*, kSchemaVersion> kMigrations = {M1, M2, M3,  M4,  M5,  M6,  M7,
                                                            M8, M8, kM10, kM11, kM12, kM13, kM14};

}  // namespace store::db
