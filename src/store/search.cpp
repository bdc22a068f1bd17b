#include "store/search.h"

#include <fmt/format.h>

#include <cstdint>
#include <set>
#include <utility>

#include "store/messages.h"
#include "store/store.h"

namespace store::search {

using core::Result;
using core::types::AccountId;
using core::types::Thread;
using core::types::ThreadId;

namespace {

bool is_unicode_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at s[i] and its length in bytes; a malformed byte counts as
// one character of its own (it is kept, never taken for a space).
std::pair<std::uint32_t, std::size_t> decode_utf8(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
    if (len == 1) return {b, 1};
    std::uint32_t c = b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb >> 6) != 0x2) return {0xFFFD, 1};
        c = (c << 6) | (cb & 0x3F);
    }
    return {c, len};
}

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
        auto [c, len] = decode_utf8(query, i);
        if (is_unicode_space(c)) {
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

Result<std::vector<Thread>> search(db::Connection& conn, const std::optional<AccountId>& account,
                                   std::string_view query) {
    std::string expr = match_expression(query);
    if (expr.empty()) return std::vector<Thread>{};

    // Ranked on the rowids alone: the sorter then carries no column of the content
    // table, which would be read for every hit, not only for the ones kept.
    std::vector<std::int64_t> ranked;
    ranked.reserve(MAX_HITS);
    {
        CORE_TRY(st, conn.cached(account ? "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?1 AND account_id = "
                                           "?2 ORDER BY bm25(messages_fts, 8.0, 4.0, 1.0, 2.0) ASC LIMIT 500"
                                         : "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?1 ORDER BY "
                                           "bm25(messages_fts, 8.0, 4.0, 1.0, 2.0) ASC LIMIT 500"));
        CORE_TRY_VOID(st.bind_text(1, expr));
        if (account) CORE_TRY_VOID(st.bind_text(2, account->str()));
        while (true) {
            CORE_TRY(row, st.step());
            if (!row) break;
            CORE_TRY(rowid, st.int64(0));
            ranked.push_back(rowid);
        }
    }
    if (ranked.empty()) return std::vector<Thread>{};

    // The hits' accounts and threads, in rank order, each pair once.
    static const std::string keys_sql = [] {
        std::string rows;
        for (int i = 0; i < MAX_HITS; ++i) rows += fmt::format("{}({}, ?{})", i ? ", " : "", i, i + 1);
        return fmt::format(
            "WITH k(n, r) AS (VALUES {}) SELECT f.account_id, f.thread_id FROM k CROSS JOIN messages_fts AS f ON "
            "f.rowid = k.r ORDER BY k.n",
            rows);
    }();
    std::vector<messages::ThreadKey> keys;
    {
        CORE_TRY(st, conn.cached(keys_sql));
        for (int i = 0; i < MAX_HITS; ++i) {
            if (static_cast<std::size_t>(i) < ranked.size()) {
                CORE_TRY_VOID(st.bind_int(i + 1, ranked[static_cast<std::size_t>(i)]));
            } else {
                CORE_TRY_VOID(st.bind_null(i + 1));
            }
        }
        std::set<std::pair<std::string, std::string>> seen;
        while (true) {
            CORE_TRY(row, st.step());
            if (!row) break;
            CORE_TRY(acct, st.text(0));
            CORE_TRY(thread, st.text(1));
            if (!seen.emplace(acct, thread).second) continue;
            keys.emplace_back(AccountId(std::move(acct)), ThreadId(std::move(thread)));
        }
    }
    return messages::get_threads(conn, keys, MAX_THREADS);
}

}  // namespace store::search

namespace store {

asio::awaitable<Result<std::vector<core::types::Thread>>> Store::search(
    std::string query, std::optional<core::types::AccountId> account) const {
    return with_conn([query = std::move(query), account = std::move(account)](db::Connection& c) {
        return search::search(c, account, query);
    });
}

}  // namespace store
