/*
 * Adds a bm25 ranking function to SQLite's FTS5 that avoids looking up the length of rows that
 * cannot be among the best. add_to registers it on one connection, so each connection that ranks
 * needs its own call. Per matching row, best_bm25 calls rank_row, which builds a Query at the
 * first row and finds it again through the auxiliary data. Its first argument is how many rows to
 * keep, the rest are column weights; both are read at the first row only. Lower values rank
 * better.
 */
#include "store/rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <queue>
#include <vector>

namespace store::rank {

namespace {

// bm25's constants.
constexpr double k1 = 1.2;
constexpr double b = 0.75;

// What the rows of one query share, made at its first row as bm25 makes its own.
struct Query {
    double avgdl = 0;
    std::vector<double> idf;      // per phrase
    std::vector<double> weights;  // per column
    std::size_t keep = 0;
    // The values of the `keep` best rows so far, the worst on top.
    std::priority_queue<double> best;
    // Per row: each phrase's weighted hits, and the offset of each column's last hit.
    std::vector<double> freq;
    std::vector<int> last;
};

// Called once per row containing the phrase, so the total counts rows, not occurrences.
int count_row(const Fts5ExtensionApi*, Fts5Context*, void* rows) {
    ++*static_cast<sqlite3_int64*>(rows);
    return SQLITE_OK;
}

int make_query(const Fts5ExtensionApi* api, Fts5Context* fts, int n, sqlite3_value** args, Query& q) {
    sqlite3_int64 rows = 0, tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) return rc;
    q.avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
    const int phrases = api->xPhraseCount(fts);
    for (int i = 0; i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        rc = api->xQueryPhrase(fts, i, &hits, count_row);
        if (rc != SQLITE_OK) return rc;
        double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
        // A phrase in over half the rows would get a negative weight: 6 rows of 10 give log(4.5 /
        // 6.5). The tiny positive floor keeps a hit from making a row worse.
        if (idf <= 0.0) idf = 1e-6;
        q.idf.push_back(idf);
    }
    q.keep = n > 0 ? static_cast<std::size_t>(std::max<sqlite3_int64>(0, sqlite3_value_int64(args[0]))) : 0;
    const int columns = api->xColumnCount(fts);
    // Missing weights are 1.0: arguments (20, 2.0, 0.5) on three columns keep 20 rows and weigh
    // the columns 2.0, 0.5 and 1.0.
    for (int c = 0; c < columns; ++c) q.weights.push_back(n - 1 > c ? sqlite3_value_double(args[1 + c]) : 1.0);
    q.freq.assign(static_cast<std::size_t>(phrases), 0.0);
    q.last.assign(static_cast<std::size_t>(columns), -1);
    return SQLITE_OK;
}

// bm25 of a row `tokens` long with the hits in q.freq; it only rises as `tokens` falls,
// each step of it being rounded the same way.
double bm25(const Query& q, double tokens) {
    // One hit of weight 1 in a row of average length gives 2.2 / 2.2, so the value is -idf; at
    // half that length it is 2.2 / 1.75, about -1.26 idf.
    double score = 0.0;
    for (std::size_t i = 0; i < q.idf.size(); ++i)
        score += q.idf[i] * ((q.freq[i] * (k1 + 1.0)) / (q.freq[i] + k1 * (1 - b + b * tokens / q.avgdl)));
    return -1.0 * score;
}

int rank_row(const Fts5ExtensionApi* api, Fts5Context* fts, int n, sqlite3_value** args, double& value) {
    auto* q = static_cast<Query*>(api->xGetAuxdata(fts, 0));
    if (!q) {
        auto made = std::make_unique<Query>();
        int rc = make_query(api, fts, n, args, *made);
        if (rc != SQLITE_OK) return rc;
        q = made.release();
        // On failure the module deletes it.
        rc = api->xSetAuxdata(fts, q, [](void* p) { delete static_cast<Query*>(p); });
        if (rc != SQLITE_OK) return rc;
    }
    std::fill(q->freq.begin(), q->freq.end(), 0.0);
    std::fill(q->last.begin(), q->last.end(), -1);
    int hits = 0;
    int rc = api->xInstCount(fts, &hits);
    for (int i = 0; rc == SQLITE_OK && i < hits; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc != SQLITE_OK) break;
        q->freq[static_cast<std::size_t>(phrase)] += q->weights[static_cast<std::size_t>(column)];
        int& last = q->last[static_cast<std::size_t>(column)];
        last = std::max(last, offset);
    }
    if (rc != SQLITE_OK) return rc;
    const bool full = q->keep > 0 && q->best.size() >= q->keep;
    if (full) {
        // A column whose last hit is at offset 4 has at least 5 tokens, so last hits at 4 and 9 in
        // two columns mean at least 15. Scoring that shortest length gives the best value the row
        // could have.
        double least = 0;
        for (int last : q->last)
            if (last >= 0) least += last + 1;
        if (bm25(*q, least) > q->best.top()) {
            // Not pushed to the heap. With weights of zero or more, real values are never above
            // zero, so 1.0 sorts after them.
            value = 1.0;
            return SQLITE_OK;
        }
    }
    int tokens = 0;
    rc = api->xColumnSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) return rc;
    value = bm25(*q, static_cast<double>(tokens));
    if (q->keep == 0) return SQLITE_OK;
    if (!full) {
        // The first `keep` rows all go in; later ones must beat the worst kept value, which they
        // replace.
        q->best.push(value);
    } else if (value < q->best.top()) {
        q->best.pop();
        q->best.push(value);
    }
    return SQLITE_OK;
}

// Exceptions must not unwind into SQLite's C code, so a failed allocation becomes an error result.
void best_bm25(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int n, sqlite3_value** args) {
    try {
        double value = 0;
        const int rc = rank_row(api, fts, n, args, value);
        if (rc == SQLITE_OK)
            sqlite3_result_double(ctx, value);
        else
            sqlite3_result_error_code(ctx, rc);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(ctx);
    }
}

}  // namespace

core::Result<void> add_to(db::Connection& conn) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(conn.handle(), "SELECT fts5(?1)", -1, &raw, nullptr) != SQLITE_OK) return conn.error();
    db::StmtPtr st(raw);
    fts5_api* api = nullptr;
    // FTS5 writes its API pointer into api during the step, and only if the type name matches;
    // otherwise api stays null.
    if (sqlite3_bind_pointer(raw, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr) != SQLITE_OK)
        return conn.error();
    if (sqlite3_step(raw) != SQLITE_ROW || !api) return core::AppError::database("no full-text module");
    if (api->xCreateFunction(api, kFunction, nullptr, &best_bm25, nullptr) != SQLITE_OK) return conn.error();
    return {};
}

}  // namespace store::rank
