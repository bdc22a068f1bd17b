#include "store/messages.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <span>
#include <utility>

#include "store/row_json.h"
#include "store/store.h"

namespace store::messages {

using core::AppError;
using core::types::Address;
using core::types::Attachment;
using core::types::Message;
using core::types::People;
using db::Connection;
using db::Statement;
using db::Transaction;

namespace {

constexpr std::string_view kMessageSelect =
    "SELECT id, thread_id, from_json, to_json, cc_json, subject, snippet, body_text, body_html, date, unread, "
    "starred, label_ids_json, attachments_json, rfc822_message_id, references_json, in_reply_to_json FROM messages "
    "WHERE account_id = ?1 AND thread_id = ?2 ORDER BY date ASC, id ASC";

// The columns of kMessageSelect, from column `c` on.
Result<Message> message_from_row(const Statement& row, int c = 0) {
    Message m;
    CORE_TRY(id, row.text(c + 0));
    CORE_TRY(thread_id, row.text(c + 1));
    m.id = core::types::MessageId(std::move(id));
    m.thread_id = ThreadId(std::move(thread_id));
    m.from = lenient_address(row.text_view(c + 2));
    m.to = lenient_list<Address>(row.text_view(c + 3));
    m.cc = lenient_list<Address>(row.text_view(c + 4));
    CORE_TRY(subject, row.text(c + 5));
    CORE_TRY(snippet, row.text(c + 6));
    CORE_TRY(body_text, row.opt_text(c + 7));
    CORE_TRY(body_html, row.opt_text(c + 8));
    CORE_TRY(date, row.int64(c + 9));
    CORE_TRY(unread, row.boolean(c + 10));
    CORE_TRY(starred, row.boolean(c + 11));
    CORE_TRY(rfc822, row.opt_text(c + 14));
    m.subject = std::move(subject);
    m.snippet = std::move(snippet);
    m.body_text = std::move(body_text);
    m.body_html = std::move(body_html);
    m.date = date;
    m.unread = unread;
    m.starred = starred;
    m.label_ids = lenient_list<LabelId>(row.text_view(c + 12));
    m.attachments = lenient_list<Attachment>(row.text_view(c + 13));
    m.rfc822_message_id = std::move(rfc822);
    m.references = lenient_list<std::string>(row.text_view(c + 15));
    m.in_reply_to = lenient_list<std::string>(row.text_view(c + 16));
    return m;
}

bool contains(const std::vector<LabelId>& list, const LabelId& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

void apply_label_change(std::vector<LabelId>& labels, const std::vector<LabelId>& add,
                        const std::vector<LabelId>& remove) {
    std::erase_if(labels, [&](const LabelId& l) { return contains(remove, l); });
    for (const auto& a : add)
        if (!contains(labels, a)) labels.push_back(a);
}

// What a write finds stored before it begins: the bodies and attachments of the
// threads' messages keyed by message id, and the row ids of every message row the
// write is going to replace (their full-text rows go with them).
struct Stored {
    std::unordered_map<std::string, CachedContent> contents;
    std::vector<std::int64_t> replaced_rowids;
};

Result<Stored> stored_contents(Connection& conn, const AccountId& account, std::span<const Thread> threads) {
    Stored stored;
    {
        CORE_TRY(st, conn.cached("SELECT rowid, id, body_text, body_html, attachments_json FROM messages WHERE "
                                 "account_id = ?1 AND thread_id = ?2"));
        for (const auto& t : threads) {
            st.reset();
            CORE_TRY_VOID(st.bind_text(1, account.str()));
            CORE_TRY_VOID(st.bind_text(2, t.id.str()));
            CORE_TRY_VOID(st.for_each_row([&](const Statement& row) -> Result<void> {
                CORE_TRY(rowid, row.int64(0));
                CORE_TRY(id, row.text(1));
                CORE_TRY(body_text, row.opt_text(2));
                CORE_TRY(body_html, row.opt_text(3));
                CORE_TRY(attachments, from_json<Attachment>(row.text_view(4)));
                stored.replaced_rowids.push_back(rowid);
                stored.contents.insert_or_assign(
                    std::move(id), CachedContent{std::move(body_text), std::move(body_html), std::move(attachments)});
                return {};
            }));
        }
    }
    // A message stored under a thread outside this write (it moved to another thread)
    // is replaced too, by its id.
    CORE_TRY(st, conn.cached("SELECT rowid FROM messages WHERE account_id = ?1 AND id = ?2"));
    for (const auto& t : threads) {
        for (const auto& m : t.messages) {
            if (stored.contents.count(m.id.str())) continue;
            st.reset();
            CORE_TRY_VOID(st.bind_text(1, account.str()));
            CORE_TRY_VOID(st.bind_text(2, m.id.str()));
            CORE_TRY(row, st.step());
            if (!row) continue;
            CORE_TRY(rowid, st.int64(0));
            stored.replaced_rowids.push_back(rowid);
        }
    }
    return stored;
}

// A message as it is written: its own fields, with the stored bodies (and attachments)
// when it comes without them.
struct Written {
    const Message* message;
    const std::optional<std::string>* body_text;
    const std::optional<std::string>* body_html;
    const std::vector<Attachment>* attachments;
};

Written as_written(const Message& m, const Stored& stored) {
    Written w{&m, &m.body_text, &m.body_html, &m.attachments};
    if (m.body_text || m.body_html) return w;
    auto it = stored.contents.find(m.id.str());
    if (it == stored.contents.end()) return w;
    w.body_text = &it->second.body_text;
    w.body_html = &it->second.body_html;
    if (m.attachments.empty()) w.attachments = &it->second.attachments;
    return w;
}

Result<void> write_message(Statement& st, const AccountId& account, const Written& w) {
    const Message& m = *w.message;
    st.reset();
    CORE_TRY_VOID(st.bind_text(1, account.str()));
    CORE_TRY_VOID(st.bind_text(2, m.id.str()));
    CORE_TRY_VOID(st.bind_text(3, m.thread_id.str()));
    CORE_TRY_VOID(st.bind_text(4, core::types::to_json(m.from)));
    CORE_TRY_VOID(st.bind_text(5, core::types::to_json(m.to)));
    CORE_TRY_VOID(st.bind_text(6, core::types::to_json(m.cc)));
    CORE_TRY_VOID(st.bind_text(7, m.subject));
    CORE_TRY_VOID(st.bind_text(8, m.snippet));
    CORE_TRY_VOID(st.bind_opt_text(9, *w.body_text));
    CORE_TRY_VOID(st.bind_opt_text(10, *w.body_html));
    CORE_TRY_VOID(st.bind_int(11, m.date));
    CORE_TRY_VOID(st.bind_bool(12, m.unread));
    CORE_TRY_VOID(st.bind_bool(13, m.starred));
    CORE_TRY_VOID(st.bind_text(14, core::types::to_json(m.label_ids)));
    CORE_TRY_VOID(st.bind_text(15, core::types::to_json(*w.attachments)));
    CORE_TRY_VOID(st.bind_opt_text(16, m.rfc822_message_id));
    CORE_TRY_VOID(st.bind_text(17, core::types::to_json(m.references)));
    CORE_TRY_VOID(st.bind_text(18, core::types::to_json(m.in_reply_to)));
    return st.run();
}

// Runs a statement of (account, thread id) once more.
Result<void> run_for_thread(Statement& st, const AccountId& account, const ThreadId& id) {
    st.reset();
    CORE_TRY_VOID(st.bind_text(1, account.str()));
    CORE_TRY_VOID(st.bind_text(2, id.str()));
    return st.run();
}

// The thread's rows in the label index, written anew from its labels.
Result<void> write_label_rows(Connection& conn, const AccountId& account, const Thread& t) {
    CORE_TRY(clear, conn.cached("DELETE FROM thread_labels WHERE account_id = ?1 AND thread_id = ?2"));
    CORE_TRY_VOID(run_for_thread(clear, account, t.id));
    CORE_TRY(insert, conn.cached("INSERT OR IGNORE INTO thread_labels (account_id, thread_id, label_id) VALUES "
                                 "(?1, ?2, ?3)"));
    for (const auto& label : t.label_ids) {
        insert.reset();
        CORE_TRY_VOID(insert.bind_text(1, account.str()));
        CORE_TRY_VOID(insert.bind_text(2, t.id.str()));
        CORE_TRY_VOID(insert.bind_text(3, label.str()));
        CORE_TRY_VOID(insert.run());
    }
    return {};
}

Result<void> run_for_thread(Connection& conn, std::string_view sql, const AccountId& account, const ThreadId& id) {
    CORE_TRY(st, conn.cached(sql));
    return run_for_thread(st, account, id);
}

// Full-text rows of the thread's messages, found by rowid (see write_fts).
constexpr std::string_view kDeleteFtsOfThread =
    "DELETE FROM messages_fts WHERE rowid IN (SELECT rowid FROM messages WHERE account_id = ?1 AND thread_id = ?2)";

// The full-text rows of a write: first those of the replaced message rows go, then
// each written message that is still stored gets its own. A full-text row shares its
// message row's rowid, so it can be found again through the messages index: the FTS
// table cannot index its id columns, and a lookup by them would scan every stored
// message.
//
// They come after every other row of the transaction: once the FTS table takes part
// in a transaction, each later statement that opens a statement journal (a REPLACE
// with cascading deletes does) makes it write its pending terms out as a new segment,
// and per message that is most of an ingest's time.
Result<void> write_fts(Connection& conn, const AccountId& account, const std::vector<std::int64_t>& replaced,
                       const std::vector<std::pair<std::int64_t, Written>>& written) {
    if (!replaced.empty()) {
        CORE_TRY(st, conn.cached("DELETE FROM messages_fts WHERE rowid = ?1"));
        for (auto rowid : replaced) {
            st.reset();
            CORE_TRY_VOID(st.bind_int(1, rowid));
            CORE_TRY_VOID(st.run());
        }
    }
    // A row written here may be gone again by the end of the write: the same thread or
    // message twice in one list, or a message listed under another thread than its own.
    CORE_TRY(live, conn.cached("SELECT 1 FROM messages WHERE rowid = ?1"));
    CORE_TRY(st, conn.cached("INSERT OR REPLACE INTO messages_fts (rowid, account_id, message_id, thread_id, subject, "
                             "snippet, body_text, sender) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
    std::string sender;
    for (const auto& [rowid, w] : written) {
        live.reset();
        CORE_TRY_VOID(live.bind_int(1, rowid));
        CORE_TRY(exists, live.step());
        // Done with at once: a read left open across the insert would count the insert's
        // time as its own in a statement profile.
        live.reset();
        if (!exists) continue;
        const Message& m = *w.message;
        sender = m.from.name && !m.from.name->empty() ? fmt::format("{} {}", *m.from.name, m.from.email) : m.from.email;
        st.reset();
        CORE_TRY_VOID(st.bind_int(1, rowid));
        CORE_TRY_VOID(st.bind_text(2, account.str()));
        CORE_TRY_VOID(st.bind_text(3, m.id.str()));
        CORE_TRY_VOID(st.bind_text(4, m.thread_id.str()));
        CORE_TRY_VOID(st.bind_text(5, m.subject));
        CORE_TRY_VOID(st.bind_text(6, m.snippet));
        CORE_TRY_VOID(st.bind_text(7, *w.body_text ? std::string_view(**w.body_text) : std::string_view()));
        CORE_TRY_VOID(st.bind_text(8, sender));
        CORE_TRY_VOID(st.run());
    }
    return {};
}

// Threads written by one step of upsert_threads.
constexpr std::size_t kThreadsPerStep = 200;

// One step of upsert_threads, inside the transaction the caller holds.
Result<void> write_threads(Connection& conn, const AccountId& account, std::span<const Thread> threads) {
    CORE_TRY(stored, stored_contents(conn, account, threads));
    std::size_t count = 0;
    for (const auto& t : threads) count += t.messages.size();
    std::vector<std::pair<std::int64_t, Written>> written;
    written.reserve(count);
    {
        CORE_TRY(thread_st, conn.cached("INSERT OR REPLACE INTO threads (account_id, id, subject, snippet, "
                                        "participants_json, message_count, last_message_date, unread, starred, "
                                        "label_ids_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
        CORE_TRY(clear_messages, conn.cached("DELETE FROM messages WHERE account_id = ?1 AND thread_id = ?2"));
        CORE_TRY(message_st, conn.cached("INSERT OR REPLACE INTO messages (account_id, id, thread_id, from_json, "
                                         "to_json, cc_json, subject, snippet, body_text, body_html, date, unread, "
                                         "starred, label_ids_json, attachments_json, rfc822_message_id, "
                                         "references_json, in_reply_to_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                                         "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)"));
        for (const auto& t : threads) {
            thread_st.reset();
            CORE_TRY_VOID(thread_st.bind_text(1, account.str()));
            CORE_TRY_VOID(thread_st.bind_text(2, t.id.str()));
            CORE_TRY_VOID(thread_st.bind_text(3, t.subject));
            CORE_TRY_VOID(thread_st.bind_text(4, t.snippet));
            CORE_TRY_VOID(thread_st.bind_text(5, core::types::to_json(t.participants)));
            CORE_TRY_VOID(thread_st.bind_int(6, t.message_count));
            CORE_TRY_VOID(thread_st.bind_int(7, t.last_message_date));
            CORE_TRY_VOID(thread_st.bind_bool(8, t.unread));
            CORE_TRY_VOID(thread_st.bind_bool(9, t.starred));
            CORE_TRY_VOID(thread_st.bind_text(10, core::types::to_json(t.label_ids)));
            CORE_TRY_VOID(thread_st.run());

            CORE_TRY_VOID(write_label_rows(conn, account, t));

            CORE_TRY_VOID(run_for_thread(clear_messages, account, t.id));
            for (const auto& m : t.messages) {
                Written w = as_written(m, stored);
                CORE_TRY_VOID(write_message(message_st, account, w));
                written.emplace_back(conn.last_insert_rowid(), w);
            }
        }
    }
    return write_fts(conn, account, stored.replaced_rowids, written);
}

}  // namespace

namespace {

// A kThreadCols row into `t`, a fresh value: a list builds each thread where it stays.
Result<void> read_thread(const Statement& row, Thread& t) {
    CORE_TRY(count, row.int64(5));
    CORE_TRY(date, row.int64(6));
    CORE_TRY(unread, row.boolean(7));
    CORE_TRY(starred, row.boolean(8));
    CORE_TRY(account, row.text(0));
    CORE_TRY(id, row.text(1));
    CORE_TRY(subject, row.text(2));
    CORE_TRY(snippet, row.text(3));
    t.account_id = AccountId(std::move(account));
    t.id = ThreadId(std::move(id));
    t.subject = std::move(subject);
    t.snippet = std::move(snippet);
    t.participants = lenient_people(row.text_view(4));
    t.message_count = count;
    t.last_message_date = date;
    t.unread = unread;
    t.starred = starred;
    t.label_ids = lenient_list<LabelId>(row.text_view(9));
    return {};
}

}  // namespace

Result<Thread> thread_from_row(const Statement& row) {
    Thread t;
    CORE_TRY_VOID(read_thread(row, t));
    return t;
}

namespace {

// Every account that has threads, one index step each.
constexpr const char* kThreadAccounts =
    "WITH RECURSIVE a(id) AS (SELECT (SELECT MIN(account_id) FROM threads) UNION ALL SELECT (SELECT "
    "MIN(account_id) FROM threads WHERE account_id > a.id) FROM a WHERE a.id IS NOT NULL) SELECT id FROM a WHERE id "
    "IS NOT NULL";

// The threads of every account together, newest first (the first `limit` of them).
// No index holds the threads of all accounts in date order, so one read of the whole
// table walks every thread and sorts them in a temporary tree (a whole mailbox's rows
// in memory at once, and for a first page all of them to keep a hundred): each
// account's list walks its own date index instead, a page of it stopping early, and
// the lists merge.
Result<std::vector<Thread>> list_of_all(Connection& conn, const std::optional<LabelId>& label,
                                        std::optional<std::size_t> limit) {
    std::vector<std::vector<Thread>> lists;
    {
        std::vector<AccountId> accounts;
        CORE_TRY(st, conn.cached(kThreadAccounts));
        CORE_TRY_VOID(st.for_each_row([&](const Statement& row) -> Result<void> {
            CORE_TRY(id, row.text(0));
            accounts.emplace_back(std::move(id));
            return {};
        }));
        for (const auto& a : accounts) {
            CORE_TRY(list, list_threads(conn, a, label, limit));
            lists.push_back(std::move(list));
        }
    }
    if (lists.size() == 1) return std::move(lists.front());
    std::size_t total = 0;
    for (const auto& l : lists) total += l.size();
    if (limit) total = std::min(total, *limit);
    // Newest first across the lists; the earlier account's thread first on a tie.
    std::vector<std::size_t> next(lists.size(), 0);
    std::vector<Thread> out;
    out.reserve(total);
    while (out.size() < total) {
        std::size_t best = lists.size();
        for (std::size_t i = 0; i < lists.size(); ++i) {
            if (next[i] == lists[i].size()) continue;
            if (best == lists.size() || lists[i][next[i]].last_message_date > lists[best][next[best]].last_message_date)
                best = i;
        }
        out.push_back(std::move(lists[best][next[best]++]));
    }
    return out;
}

}  // namespace

namespace {

// Whether a thread whose labels column holds `json` carries `label`. Our writer's
// compact text names each label once between quotes and escapes nothing a label id
// holds but quotes, backslashes and control characters; any text with an escape goes
// through the full reader.
bool carries(std::optional<std::string_view> json, const LabelId& label) {
    if (!json) return false;
    if (json->find('\\') == std::string_view::npos) {
        const std::string_view id = label.str();
        for (std::size_t at = json->find(id); at != std::string_view::npos; at = json->find(id, at + 1))
            if (at > 0 && (*json)[at - 1] == '"' && at + id.size() < json->size() && (*json)[at + id.size()] == '"')
                return true;
        return false;
    }
    return contains(lenient_list<LabelId>(json), label);
}

// Whether a whole list of the label is read quicker by walking all of the account's
// threads in date order and keeping those that carry it (each row a step of the date
// index) than by asking the label index for each (a search of it per row): so when
// the label is on a fair share of the account's threads, as the inbox is. Both walk
// the same index, so the order is the same.
Result<bool> label_by_walk(Connection& conn, const AccountId& account, const LabelId& label) {
    CORE_TRY(labelled, conn.cached("SELECT COUNT(*) FROM thread_labels WHERE account_id = ?1 AND label_id = ?2"));
    CORE_TRY_VOID(labelled.bind_text(1, account.str()));
    CORE_TRY_VOID(labelled.bind_text(2, label.str()));
    CORE_TRY(carrying, labelled.single_int64("COUNT"));
    labelled.reset();
    CORE_TRY(all, conn.cached("SELECT COUNT(*) FROM threads WHERE account_id = ?1"));
    CORE_TRY_VOID(all.bind_text(1, account.str()));
    CORE_TRY(threads, all.single_int64("COUNT"));
    all.reset();
    return carrying * 4 >= threads;
}

}  // namespace

Result<std::vector<Thread>> list_threads(Connection& conn, const std::optional<AccountId>& account,
                                         const std::optional<LabelId>& label, std::optional<std::size_t> limit) {
    if (!account) return list_of_all(conn, label, limit);
    // A first page of a label asks the label index: it stops after a few rows.
    bool walk = false;
    if (label && !limit) {
        CORE_TRY(by_walk, label_by_walk(conn, *account, *label));
        walk = by_walk;
    }
    const bool exists = label && !walk;
    static const std::string kAccountSql =
        fmt::format("SELECT {} FROM threads t WHERE t.account_id = ?1 ORDER BY last_message_date DESC", kThreadCols);
    static const std::string kLabelSql = fmt::format(
        "SELECT {} FROM threads t WHERE t.account_id = ?1 AND EXISTS (SELECT 1 FROM thread_labels tl WHERE "
        "tl.account_id = t.account_id AND tl.thread_id = t.id AND tl.label_id = ?2) ORDER BY last_message_date DESC",
        kThreadCols);
    const std::string& sql = exists ? kLabelSql : kAccountSql;
    CORE_TRY(st, limit ? conn.cached(fmt::format("{} LIMIT {}", sql, *limit)) : conn.cached(sql));
    CORE_TRY_VOID(st.bind_text(1, account->str()));
    if (exists) CORE_TRY_VOID(st.bind_text(2, label->str()));
    // Room for as many threads as the last list of this shape had: a whole mailbox's list
    // grown one doubling at a time moves every thread again and again, into fresh pages
    // each time.
    static std::atomic<std::size_t> last_size[2];
    std::atomic<std::size_t>& hint = last_size[label ? 1 : 0];
    std::vector<Thread> out;
    out.reserve(limit ? *limit : hint.load(std::memory_order_relaxed));
    CORE_TRY_VOID(st.for_each_row([&](const Statement& row) -> Result<void> {
        if (walk && !carries(row.text_view(9), *label)) return {};
        Thread& t = out.emplace_back();
        if (auto r = read_thread(row, t); !r) {
            out.pop_back();
            return r;
        }
        return {};
    }));
    if (!limit) hint.store(out.size(), std::memory_order_relaxed);
    // The list is kept for as long as it shows: room it does not use goes back, be it
    // the rest of a doubling (up to half of it) or a short list read after a long one.
    if (out.capacity() > out.size() + out.size() / 8 + 64) out.shrink_to_fit();
    return out;
}

Result<std::optional<Thread>> get_thread(Connection& conn, const AccountId& account, const ThreadId& thread) {
    std::optional<Thread> t;
    {
        CORE_TRY(st, conn.cached(fmt::format("SELECT {} FROM threads WHERE account_id = ?1 AND id = ?2", kThreadCols)));
        CORE_TRY_VOID(st.bind_text(1, account.str()));
        CORE_TRY_VOID(st.bind_text(2, thread.str()));
        CORE_TRY(row, st.step());
        if (!row) return std::optional<Thread>{};
        CORE_TRY(value, thread_from_row(st));
        t = std::move(value);
    }
    CORE_TRY(st, conn.cached(kMessageSelect));
    CORE_TRY_VOID(st.bind_text(1, account.str()));
    CORE_TRY_VOID(st.bind_text(2, thread.str()));
    CORE_TRY_VOID(st.for_each_row([&](const Statement& row) -> Result<void> {
        CORE_TRY(m, message_from_row(row));
        t->messages.push_back(std::move(m));
        return {};
    }));
    return t;
}

namespace {

// Keys read by one statement of get_threads.
constexpr std::size_t kKeysPerRead = 100;

// "(0, ?1, ?2), (1, ?3, ?4), ...": the rows of a key table k(n, a, t).
std::string key_rows(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += fmt::format("{}({}, ?{}, ?{})", i ? ", " : "", i, 2 * i + 1, 2 * i + 2);
    return out;
}

// Binds keys[from, from + kKeysPerRead) to a key table's parameters; NULL for the rest.
Result<void> bind_keys(Statement& st, const std::vector<ThreadKey>& keys, std::size_t from) {
    st.reset();
    for (std::size_t i = 0; i < kKeysPerRead; ++i) {
        int p = static_cast<int>(2 * i + 1);
        if (from + i < keys.size()) {
            CORE_TRY_VOID(st.bind_text(p, keys[from + i].first.str()));
            CORE_TRY_VOID(st.bind_text(p + 1, keys[from + i].second.str()));
        } else {
            CORE_TRY_VOID(st.bind_null(p));
            CORE_TRY_VOID(st.bind_null(p + 1));
        }
    }
    return {};
}

}  // namespace

Result<std::vector<Thread>> get_threads(Connection& conn, const std::vector<ThreadKey>& keys, std::size_t limit) {
    static const std::string threads_sql = fmt::format(
        "WITH k(n, a, t) AS (VALUES {}) SELECT {}, k.n FROM k CROSS JOIN threads ON threads.account_id = k.a AND "
        "threads.id = k.t ORDER BY k.n",
        key_rows(kKeysPerRead), kThreadCols);
    static const std::string messages_sql = fmt::format(
        "WITH k(n, a, t) AS (VALUES {}) SELECT k.n, id, thread_id, from_json, to_json, cc_json, subject, snippet, "
        "body_text, body_html, date, unread, starred, label_ids_json, attachments_json, rfc822_message_id, "
        "references_json, in_reply_to_json FROM k CROSS JOIN messages ON messages.account_id = k.a AND "
        "messages.thread_id = k.t ORDER BY k.n, date ASC, id ASC",
        key_rows(kKeysPerRead));

    std::vector<Thread> out;
    std::vector<ThreadKey> found;
    {
        CORE_TRY(st, conn.cached(threads_sql));
        for (std::size_t from = 0; from < keys.size() && out.size() < limit; from += kKeysPerRead) {
            CORE_TRY_VOID(bind_keys(st, keys, from));
            // Stepped by hand: at the limit it stops without reading the rest of the rows.
            while (out.size() < limit) {
                CORE_TRY(row, st.step());
                if (!row) break;
                CORE_TRY(t, thread_from_row(st));
                CORE_TRY(n, st.int64(10));
                found.push_back(keys[from + static_cast<std::size_t>(n)]);
                out.push_back(std::move(t));
            }
        }
    }
    CORE_TRY(st, conn.cached(messages_sql));
    for (std::size_t from = 0; from < found.size(); from += kKeysPerRead) {
        CORE_TRY_VOID(bind_keys(st, found, from));
        CORE_TRY_VOID(st.for_each_row([&](const Statement& row) -> Result<void> {
            CORE_TRY(n, row.int64(0));
            CORE_TRY(m, message_from_row(row, 1));
            out[from + static_cast<std::size_t>(n)].messages.push_back(std::move(m));
            return {};
        }));
    }
    return out;
}

Result<std::vector<Label>> list_labels(Connection& conn, const std::optional<AccountId>& account) {
    CORE_TRY(st, conn.cached(account ? "SELECT id, name, kind FROM labels WHERE account_id = ?1"
                                     : "SELECT id, name, kind FROM labels GROUP BY id"));
    if (account) CORE_TRY_VOID(st.bind_text(1, account->str()));
    std::vector<Label> out;
    CORE_TRY_VOID(st.for_each_row([&](const Statement& row) -> Result<void> {
        CORE_TRY(id, row.text(0));
        CORE_TRY(name, row.text(1));
        CORE_TRY(kind, row.text(2));
        out.push_back(Label{LabelId(std::move(id)), std::move(name),
                            kind == "System" ? core::types::LabelKind::System : core::types::LabelKind::User});
        return {};
    }));
    return out;
}

Result<void> upsert_labels(Connection& conn, const AccountId& account, const std::vector<Label>& labels) {
    return db::in_transaction(conn, Transaction::Mode::Immediate, [&](Connection& c) -> Result<void> {
        for (const auto& l : labels) {
            CORE_TRY(st,
                     c.cached("INSERT OR REPLACE INTO labels (account_id, id, name, kind) VALUES (?1, ?2, ?3, ?4)"));
            CORE_TRY_VOID(st.bind_text(1, account.str()));
            CORE_TRY_VOID(st.bind_text(2, l.id.str()));
            CORE_TRY_VOID(st.bind_text(3, l.name));
            CORE_TRY_VOID(st.bind_text(4, l.kind == core::types::LabelKind::System ? "System" : "User"));
            CORE_TRY_VOID(st.run());
        }
        return {};
    });
}

Result<void> upsert_threads(Connection& conn, const AccountId& account, const std::vector<Thread>& threads) {
    // IMMEDIATE: the stored bodies are read and the rows written under one write lock,
    // so a concurrent writer cannot slip in between and be overwritten.
    //
    // A long list is written in steps of kThreadsPerStep threads, all in the one
    // transaction: each step holds only its own threads' stored bodies, so what a
    // large sync keeps in memory does not grow with the mailbox, and each step's
    // full-text rows still come after its other rows. Each step sees what the steps
    // before it wrote, as separate calls in the same order would.
    return db::in_transaction(conn, Transaction::Mode::Immediate, [&](Connection& c) -> Result<void> {
        std::span<const Thread> all(threads);
        for (std::size_t from = 0; from < all.size(); from += kThreadsPerStep)
            CORE_TRY_VOID(write_threads(c, account, all.subspan(from, std::min(kThreadsPerStep, all.size() - from))));
        return {};
    });
}

Result<void> delete_threads(Connection& conn, const AccountId& account, const std::vector<ThreadId>& ids) {
    return db::in_transaction(conn, Transaction::Mode::Immediate, [&](Connection& c) -> Result<void> {
        for (const auto& id : ids) {
            CORE_TRY_VOID(run_for_thread(c, kDeleteFtsOfThread, account, id));
            CORE_TRY_VOID(
                run_for_thread(c, "DELETE FROM thread_labels WHERE account_id = ?1 AND thread_id = ?2", account, id));
            CORE_TRY_VOID(
                run_for_thread(c, "DELETE FROM messages WHERE account_id = ?1 AND thread_id = ?2", account, id));
            CORE_TRY_VOID(run_for_thread(c, "DELETE FROM threads WHERE account_id = ?1 AND id = ?2", account, id));
            CORE_TRY_VOID(
                run_for_thread(c, "DELETE FROM thread_state WHERE account_id = ?1 AND thread_id = ?2", account, id));
        }
        return {};
    });
}

namespace {

// Applies the change to `labels`, noting in `added` and `removed` what it altered.
void change_noting(std::vector<LabelId>& labels, const std::vector<LabelId>& add, const std::vector<LabelId>& remove,
                   std::vector<LabelId>& added, std::vector<LabelId>& removed) {
    const std::vector<LabelId> before = labels;
    apply_label_change(labels, add, remove);
    for (const auto& l : before)
        if (!contains(labels, l)) removed.push_back(l);
    for (const auto& l : labels)
        if (!contains(before, l)) added.push_back(l);
}

// Writes what a label change alters of a stored thread: the thread's labels and flags,
// its rows in the label index, and the labels and read state of `messages`. Nothing a
// search reads changes, so the full-text rows stay as they are.
Result<void> write_labels(Connection& conn, const AccountId& account, const Thread& t,
                          const std::vector<const core::types::Message*>& messages) {
    CORE_TRY(thread_st, conn.cached("UPDATE threads SET unread = ?3, starred = ?4, label_ids_json = ?5 WHERE "
                                    "account_id = ?1 AND id = ?2"));
    CORE_TRY_VOID(thread_st.bind_text(1, account.str()));
    CORE_TRY_VOID(thread_st.bind_text(2, t.id.str()));
    CORE_TRY_VOID(thread_st.bind_bool(3, t.unread));
    CORE_TRY_VOID(thread_st.bind_bool(4, t.starred));
    CORE_TRY_VOID(thread_st.bind_text(5, core::types::to_json(t.label_ids)));
    CORE_TRY_VOID(thread_st.run());

    CORE_TRY_VOID(write_label_rows(conn, account, t));

    CORE_TRY(message_st, conn.cached("UPDATE messages SET unread = ?3, label_ids_json = ?4 WHERE account_id = ?1 AND "
                                     "id = ?2"));
    for (const auto* m : messages) {
        message_st.reset();
        CORE_TRY_VOID(message_st.bind_text(1, account.str()));
        CORE_TRY_VOID(message_st.bind_text(2, m->id.str()));
        CORE_TRY_VOID(message_st.bind_bool(3, m->unread));
        CORE_TRY_VOID(message_st.bind_text(4, core::types::to_json(m->label_ids)));
        CORE_TRY_VOID(message_st.run());
    }
    return {};
}

}  // namespace

Result<void> modify_labels(Connection& conn, const AccountId& account, const ThreadId& thread,
                           const std::vector<LabelId>& add, const std::vector<LabelId>& remove,
                           const std::vector<core::types::MessageId>& only, LabelOutcome* did) {
    // Read and write under one write lock, so a concurrent change of the same thread
    // is never lost between the read and the write.
    return db::in_transaction(conn, Transaction::Mode::Immediate, [&](Connection& c) -> Result<void> {
        CORE_TRY(found, get_thread(c, account, thread));
        if (!found) return {};
        Thread t = std::move(*found);
        LabelOutcome outcome;
        const LabelId unread("UNREAD");
        const bool some = !only.empty() && !t.messages.empty();
        std::vector<const core::types::Message*> altered;
        for (auto& m : t.messages) {
            if (some && std::find(only.begin(), only.end(), m.id) == only.end()) continue;
            MessageLabels noted{m.id, {}, {}};
            change_noting(m.label_ids, add, remove, noted.added, noted.removed);
            const bool was_unread = std::exchange(m.unread, contains(m.label_ids, unread));
            const bool changed = !noted.added.empty() || !noted.removed.empty();
            if (changed || was_unread != m.unread) altered.push_back(&m);
            if (changed) outcome.messages.push_back(std::move(noted));
        }
        if (some) {
            // The thread carries a label while any of its messages does.
            auto any_has = [&](const LabelId& l) {
                return std::any_of(t.messages.begin(), t.messages.end(),
                                   [&](const core::types::Message& m) { return contains(m.label_ids, l); });
            };
            std::vector<LabelId> thread_add, thread_remove;
            for (const auto& l : add)
                if (any_has(l)) thread_add.push_back(l);
            for (const auto& l : remove)
                if (!any_has(l)) thread_remove.push_back(l);
            change_noting(t.label_ids, thread_add, thread_remove, outcome.thread_added, outcome.thread_removed);
        } else {
            change_noting(t.label_ids, add, remove, outcome.thread_added, outcome.thread_removed);
        }
        t.unread = contains(t.label_ids, unread);
        t.starred = contains(t.label_ids, LabelId("STARRED"));
        if (did) *did = std::move(outcome);
        return write_labels(c, account, t, altered);
    });
}

Result<std::vector<ThreadId>> keep_inbox_to(Connection& conn, const AccountId& account,
                                            const std::vector<ThreadId>& inbox) {
    return db::in_transaction(conn, Transaction::Mode::Immediate, [&](Connection& c) -> Result<std::vector<ThreadId>> {
        const std::set<std::string> on_server = [&] {
            std::set<std::string> out;
            for (const auto& id : inbox) out.insert(id.value);
            return out;
        }();
        std::vector<ThreadId> gone;
        {
            CORE_TRY(st, c.prepare("SELECT thread_id FROM thread_labels WHERE account_id = ?1 AND label_id = 'INBOX' "
                                   "ORDER BY thread_id"));
            CORE_TRY_VOID(st.bind_text(1, account.str()));
            CORE_TRY_VOID(st.for_each_row([&](const Statement& row) -> Result<void> {
                CORE_TRY(id, row.text(0));
                if (!on_server.contains(id)) gone.emplace_back(std::move(id));
                return {};
            }));
        }
        const std::vector<LabelId> inbox_label{LabelId("INBOX")};
        for (const auto& id : gone) CORE_TRY_VOID(modify_labels(c, account, id, {}, inbox_label));
        return gone;
    });
}

Result<std::optional<std::string>> get_sync_cursor(Connection& conn, const AccountId& account) {
    CORE_TRY(st, conn.prepare("SELECT last_history_id FROM sync_state WHERE account_id = ?1"));
    CORE_TRY_VOID(st.bind_text(1, account.str()));
    CORE_TRY(row, st.step());
    if (!row) return std::optional<std::string>{};
    return st.opt_text(0);
}

Result<void> set_sync_cursor(Connection& conn, const AccountId& account, std::string_view cursor) {
    CORE_TRY(st, conn.prepare("INSERT INTO sync_state (account_id, last_history_id) VALUES (?1, ?2) ON "
                              "CONFLICT(account_id) DO UPDATE SET last_history_id = excluded.last_history_id"));
    CORE_TRY_VOID(st.bind_text(1, account.str()));
    CORE_TRY_VOID(st.bind_text(2, cursor));
    return st.run();
}

Result<std::vector<ThreadId>> inbox_threads_needing_bodies(Connection& conn, const AccountId& account,
                                                           std::int64_t limit) {
    CORE_TRY(st,
             conn.cached(fmt::format("SELECT t.id FROM threads t WHERE {} ORDER BY t.last_message_date DESC LIMIT ?2",
                                     kNeedsBodiesWhere)));
    CORE_TRY_VOID(st.bind_text(1, account.str()));
    CORE_TRY_VOID(st.bind_int(2, limit));
    std::vector<ThreadId> out;
    CORE_TRY_VOID(st.for_each_row([&](const Statement& row) -> Result<void> {
        CORE_TRY(id, row.text(0));
        out.emplace_back(std::move(id));
        return {};
    }));
    return out;
}

Result<std::int64_t> count_inbox_threads_needing_bodies(Connection& conn, const AccountId& account) {
    CORE_TRY(st, conn.prepare(fmt::format("SELECT COUNT(*) FROM threads t WHERE {}", kNeedsBodiesWhere)));
    CORE_TRY_VOID(st.bind_text(1, account.str()));
    return st.single_int64("COUNT");
}

Result<std::int64_t> thread_count(Connection& conn) {
    CORE_TRY(st, conn.prepare("SELECT COUNT(*) FROM threads"));
    return st.single_int64("COUNT");
}

Result<bool> has_threads(Connection& conn) {
    CORE_TRY(st, conn.prepare("SELECT EXISTS (SELECT 1 FROM threads)"));
    CORE_TRY(n, st.single_int64("EXISTS"));
    return n != 0;
}

}  // namespace store::messages

// ---------------------------------------------------------------- Store methods

namespace store {

using namespace core::types;

namespace {

// The page cache of a thread-list read. The list walks the threads table about in
// file order, and the labels it asks for lie in an index of their own: a few MiB hold
// the index's inner pages and the table's current ones.
constexpr std::int64_t kListCacheKib = 4096;

}  // namespace

asio::awaitable<Result<std::vector<Thread>>> Store::list_threads(std::optional<AccountId> account,
                                                                 std::optional<LabelId> label,
                                                                 std::optional<std::size_t> limit) const {
    return with_conn([account = std::move(account), label = std::move(label), limit](db::Connection& c) {
        // A whole mailbox's list reads most of the threads table, and is kept while it shows.
        return db::lean_read(c, kListCacheKib,
                             [&](db::Connection& conn) { return messages::list_threads(conn, account, label, limit); });
    });
}

asio::awaitable<Result<std::optional<Thread>>> Store::get_thread(AccountId account, ThreadId thread) const {
    return with_conn([account = std::move(account), thread = std::move(thread)](db::Connection& c) {
        return messages::get_thread(c, account, thread);
    });
}

asio::awaitable<Result<std::vector<Label>>> Store::list_labels(std::optional<AccountId> account) const {
    return with_conn([account = std::move(account)](db::Connection& c) { return messages::list_labels(c, account); });
}

asio::awaitable<Result<void>> Store::upsert_labels(AccountId account, std::vector<Label> labels) const {
    return write(account, [account, labels = std::move(labels)](db::Connection& c) {
        return messages::upsert_labels(c, account, labels);
    });
}

asio::awaitable<Result<void>> Store::upsert_threads(AccountId account, std::vector<Thread> threads) const {
    return write(account, [account, threads = std::move(threads)](db::Connection& c) {
        return messages::upsert_threads(c, account, threads);
    });
}

asio::awaitable<Result<void>> Store::delete_threads(AccountId account, std::vector<ThreadId> ids) const {
    return write(account, [account, ids = std::move(ids)](db::Connection& c) {
        return messages::delete_threads(c, account, ids);
    });
}

asio::awaitable<Result<void>> Store::modify_labels_local(AccountId account, ThreadId thread, std::vector<LabelId> add,
                                                         std::vector<LabelId> remove) const {
    return write(account, [account, thread = std::move(thread), add = std::move(add), remove = std::move(remove)](
                              db::Connection& c) { return messages::modify_labels(c, account, thread, add, remove); });
}

asio::awaitable<Result<std::optional<std::string>>> Store::get_sync_cursor(AccountId account) const {
    return with_conn(
        [account = std::move(account)](db::Connection& c) { return messages::get_sync_cursor(c, account); });
}

asio::awaitable<Result<void>> Store::set_sync_cursor(AccountId account, std::string cursor) const {
    return write(account, [account, cursor = std::move(cursor)](db::Connection& c) {
        return messages::set_sync_cursor(c, account, cursor);
    });
}

asio::awaitable<Result<std::vector<ThreadId>>> Store::threads_needing_bodies(AccountId account,
                                                                             std::int64_t limit) const {
    return with_conn([account = std::move(account), limit](db::Connection& c) {
        return messages::inbox_threads_needing_bodies(c, account, limit);
    });
}

asio::awaitable<Result<std::int64_t>> Store::count_threads_needing_bodies(AccountId account) const {
    return with_conn([account = std::move(account)](db::Connection& c) {
        return messages::count_inbox_threads_needing_bodies(c, account);
    });
}

}  // namespace store
