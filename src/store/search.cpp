#include "store/search.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>
#include <set>
#include <utility>

#include "core/text.h"
#include "store/messages.h"
#include "store/store.h"

namespace store::search {

using core::Result;
using core::types::AccountId;
using core::types::Thread;
using core::types::ThreadId;

namespace {

bool is_removed(char c) {
    switch (c) {
        case '"':
        case '*':
        case '(':
        case ')':
        case '^':
        case ':':
        case '-':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string match_expression(std::string_view query) {
    std::string expr;
    std::string piece;
    auto flush = [&] {
        if (piece.empty()) return;
        if (!expr.empty()) expr += ' ';
        expr += '"';
        expr += piece;
        expr += "\"*";
        piece.clear();
    };
    for (std::size_t i = 0; i < query.size();) {
        const auto [c, len, valid] = core::text::decode_utf8(query, i);
        if (valid && core::text::is_white_space(c)) {
            flush();
        } else if (c == 0) {
            // FTS5 reads the expression as a C string: a NUL would cut it off mid-phrase.
        } else if (len != 1 || !is_removed(query[i])) {
            piece.append(query.substr(i, len));
        }
        i += len;
    }
    flush();
    return expr;
}

namespace {

// Whether every stored message belongs to `account`: an account filter then keeps every
// hit. Two seeks in the messages key.
Result<bool> only_account(db::Connection& conn, const AccountId& account) {
    CORE_TRY(st, conn.cached("SELECT NOT EXISTS (SELECT 1 FROM messages WHERE account_id < ?1) AND NOT EXISTS "
                             "(SELECT 1 FROM messages WHERE account_id > ?1)"));
    CORE_TRY_VOID(st.bind_text(1, account.str()));
    CORE_TRY(row, st.step());
    if (!row) return false;
    return st.boolean(0);
}

// While it lives, a statement of the connection stops with SQLITE_INTERRUPT once `gone`
// says so, asked every thousand steps of SQLite's virtual machine (well under a
// millisecond apart).
class StopWhenGone {
public:
    StopWhenGone(db::Connection& conn, const Superseded& gone) : db_(conn.handle()) {
        if (gone) sqlite3_progress_handler(db_, 1000, &ask, const_cast<Superseded*>(&gone));
    }
    ~StopWhenGone() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
    StopWhenGone(const StopWhenGone&) = delete;
    StopWhenGone& operator=(const StopWhenGone&) = delete;

private:
    static int ask(void* gone) { return (*static_cast<const Superseded*>(gone))() ? 1 : 0; }
    sqlite3* db_;
};

// Hits read by one statement of KeyReader.
constexpr int kHitsPerRead = 128;

// The distinct (account, thread) pairs of ranked hits, in rank order, read a chunk of
// hits at a time by one fixed statement.
class KeyReader {
public:
    KeyReader(db::Connection& conn, const std::vector<std::int64_t>& ranked) : conn_(conn), ranked_(ranked) {}

    // Reads on until `wanted` pairs are known or every hit is read.
    Result<void> read_until(std::size_t wanted) {
        static const std::string sql = [] {
            std::string rows;
            for (int i = 0; i < kHitsPerRead; ++i) rows += fmt::format("{}({}, ?{})", i ? ", " : "", i, i + 1);
            return fmt::format(
                "WITH k(n, r) AS (VALUES {}) SELECT m.account_id, m.thread_id FROM k CROSS JOIN messages AS m ON "
                "m.rowid = k.r ORDER BY k.n",
                rows);
        }();
        while (keys_.size() < wanted && !done()) {
            CORE_TRY(st, conn_.cached(sql));
            for (int i = 0; i < kHitsPerRead; ++i) {
                std::size_t at = next_ + static_cast<std::size_t>(i);
                if (at < ranked_.size()) {
                    CORE_TRY_VOID(st.bind_int(i + 1, ranked_[at]));
                } else {
                    CORE_TRY_VOID(st.bind_null(i + 1));
                }
            }
            next_ = std::min(ranked_.size(), next_ + kHitsPerRead);
            CORE_TRY_VOID(st.for_each_row([&](const db::Statement& row) -> Result<void> {
                CORE_TRY(acct, row.text(0));
                CORE_TRY(thread, row.text(1));
                if (seen_.emplace(acct, thread).second)
                    keys_.emplace_back(AccountId(std::move(acct)), ThreadId(std::move(thread)));
                return {};
            }));
        }
        return {};
    }

    bool done() const { return next_ == ranked_.size(); }
    const std::vector<messages::ThreadKey>& keys() const { return keys_; }

private:
    db::Connection& conn_;
    const std::vector<std::int64_t>& ranked_;
    std::size_t next_ = 0;
    std::set<std::pair<std::string, std::string>> seen_;
    std::vector<messages::ThreadKey> keys_;
};

}  // namespace

namespace {

Result<std::vector<Thread>> ranked_threads(db::Connection& conn, const std::optional<AccountId>& account,
                                           const std::string& expr) {
    // Ranked on the rowids alone: the sorter then carries no column of the content
    // table, which would be read for every hit, not only for the ones kept.
    //
    // A full-text row shares its message row's rowid and account, so the account of a
    // hit is read from the message row: a content row is read whole, its body included,
    // and a common word has tens of thousands of hits. When the account holds every
    // message, no hit is dropped and none is read. The hits come in rowid order every
    // way, so the ranking and its ties stay the same.
    bool filter = false;
    if (account) {
        CORE_TRY(all_of_it, only_account(conn, *account));
        filter = !all_of_it;
    }
    std::vector<std::int64_t> ranked;
    ranked.reserve(kMaxHits);
    {
        // bm25 with the weights below, told how many of the best are kept (rank.h).
        CORE_TRY(st, conn.cached(filter ? "SELECT f.rowid FROM messages_fts AS f CROSS JOIN messages AS m ON m.rowid = "
                                          "f.rowid WHERE messages_fts MATCH ?1 AND m.account_id = ?3 ORDER BY "
                                          "best_bm25(messages_fts, ?2, 8.0, 4.0, 1.0, 2.0) ASC LIMIT ?2"
                                        : "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?1 ORDER BY "
                                          "best_bm25(messages_fts, ?2, 8.0, 4.0, 1.0, 2.0) ASC LIMIT ?2"));
        CORE_TRY_VOID(st.bind_text(1, expr));
        CORE_TRY_VOID(st.bind_int(2, kMaxHits));
        if (filter) CORE_TRY_VOID(st.bind_text(3, account->str()));
        CORE_TRY_VOID(st.for_each_row([&](const db::Statement& row) -> Result<void> {
            CORE_TRY(rowid, row.int64(0));
            ranked.push_back(rowid);
            return {};
        }));
    }
    if (ranked.empty()) return std::vector<Thread>{};

    // The hits' accounts and threads, in rank order, each pair once; from the message
    // rows, for the same reason. Read a chunk of hits at a time, and only as far as the
    // threads wanted: the hundred threads are nearly always among the first hundred or
    // so hits, and each hit read is a seek in the messages table.
    KeyReader reader(conn, ranked);
    CORE_TRY_VOID(reader.read_until(kMaxThreads));
    CORE_TRY(found, messages::get_threads(conn, reader.keys(), kMaxThreads));
    if (found.size() == kMaxThreads || reader.done()) return found;
    // Some of those threads are gone (their message rows outlived them): the later hits
    // fill their places, as if every hit had been read.
    CORE_TRY_VOID(reader.read_until(static_cast<std::size_t>(kMaxHits)));
    return messages::get_threads(conn, reader.keys(), kMaxThreads);
}

}  // namespace

core::AppError superseded() { return core::AppError::database("search superseded"); }

Result<std::vector<Thread>> search(db::Connection& conn, const std::optional<AccountId>& account,
                                   std::string_view query, const Superseded& gone) {
    std::string expr = match_expression(query);
    if (expr.empty()) return std::vector<Thread>{};
    if (gone && gone()) return superseded();
    Result<std::vector<Thread>> found = [&] {
        StopWhenGone stop(conn, gone);
        return ranked_threads(conn, account, expr);
    }();
    // Interrupted, or done just as the next search came: either way not wanted.
    if (gone && gone()) return superseded();
    return found;
}

}  // namespace store::search

namespace store {

asio::awaitable<Result<std::vector<core::types::Thread>>> Store::search(
    std::string query, std::optional<core::types::AccountId> account) const {
    return with_conn([query = std::move(query), account = std::move(account)](db::Connection& c) {
        return search::search(c, account, query);
    });
}

asio::awaitable<Result<std::vector<core::types::Thread>>> Store::search_as_typed(
    std::string query, std::optional<core::types::AccountId> account) const {
    const std::shared_ptr<std::atomic<std::uint64_t>> latest = inner_->latest_search;
    const std::uint64_t mine = ++*latest;
    return with_conn([query = std::move(query), account = std::move(account), latest, mine](db::Connection& c) {
        return search::search(c, account, query, [&] { return latest->load(std::memory_order_relaxed) != mine; });
    });
}

void Store::drop_typed_searches() const { ++*inner_->latest_search; }

}  // namespace store
