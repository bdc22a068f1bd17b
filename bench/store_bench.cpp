// The local store on a generated mailbox (by default 20,000 threads of 3 messages):
//
//   - ingest in the sync pattern (one upsert_threads per thread) and in the batched
//     pattern (200 threads per upsert), each into a fresh file store, fed by producer
//     threads through a bounded queue as a fetch-and-parse pass would feed the writer;
//     messages per second over the whole run and inside the store calls alone, the
//     peak heap, and the resident memory split into anonymous and file-backed pages;
//   - on the batched store: searches through the handle (a rare word, two rare words,
//     a word with about a thousand hits, a common word, a prefix), the INBOX list
//     through the handle and on a bare connection, and a label change; medians.
//
//   build/bench/store_bench [--threads N] [--skip-sync] [--skip-batched] [--skip-search] [--runs N]
//                           [--statements] [--reuse DIR] [--query Q]
//
// Built with everything else, never run by CI. Run it in a Release or RelWithDebInfo
// build on an otherwise quiet machine.

#include <fmt/format.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "platform/runtime.h"
#include "store/messages.h"
#include "store/search.h"
#include "store/store.h"

namespace {

using namespace core::types;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPerThread = 3;
constexpr std::size_t kBatch = 200;
const AccountId kAcct("me@example.com");

template <class T>
T run(boost::asio::awaitable<T> task) {
    return platform::runtime::block_on(std::move(task));
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the calling thread, in milliseconds: the machine may be shared, and the
// store's own work is then better seen in CPU time than in wall time.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

[[noreturn]] void fail(const std::string& what) {
    fmt::print(stderr, "store_bench: {}\n", what);
    std::exit(1);
}

// ---------------------------------------------------------------- the generated mailbox

// Words people write about at work, and the small words between them.
const std::vector<std::string> kTopics = {
    "meeting",     "project",  "budget",     "review",   "schedule",    "team",      "update",     "report",
    "quarterly",   "client",   "invoice",    "deadline", "design",      "draft",     "proposal",   "contract",
    "launch",      "feedback", "release",    "plan",     "agenda",      "notes",     "travel",     "hotel",
    "flight",      "dinner",   "lunch",      "coffee",   "office",      "remote",    "monday",     "tuesday",
    "friday",      "weekend",  "attached",   "document", "spreadsheet", "numbers",   "sales",      "marketing",
    "engineering", "support",  "customer",   "question", "answer",      "issue",     "problem",    "solution",
    "idea",        "server",   "database",   "backup",   "migration",   "security",  "password",   "account",
    "payment",     "receipt",  "order",      "shipping", "delivery",    "package",   "tracking",   "refund",
    "discount",    "offer",    "newsletter", "event",    "conference",  "talk",      "slides",     "video",
    "call",        "phone",    "calendar",   "invite",   "tomorrow",    "morning",   "afternoon",  "evening",
    "annual",      "summary",  "results",    "growth",   "revenue",     "cost",      "estimate",   "approval",
    "signature",   "legal",    "policy",     "hiring",   "interview",   "candidate", "onboarding", "training",
    "workshop",    "café",     "résumé",     "naïve",    "über",        "straße",    "renewal",    "subscription",
    "license",     "vendor",   "supplier",   "forecast", "inventory",   "audit"};
const std::vector<std::string> kCommon = {
    "the",  "and",   "to",   "of",     "a",      "in",    "for",   "is",    "on",   "that", "with", "we",
    "you",  "it",    "this", "be",     "are",    "will",  "as",    "at",    "have", "can",  "from", "our",
    "your", "if",    "not",  "please", "thanks", "about", "would", "all",   "let",  "me",   "know", "just",
    "so",   "there", "they", "what",   "when",   "up",    "by",    "also",  "an",   "do",   "one",  "get",
    "out",  "more",  "time", "could",  "should", "next",  "week",  "today", "some", "new",  "good", "hi"};
const std::vector<std::string> kFirst = {
    "Ann",  "Bob",  "Chloé", "David", "Eva",  "Farid", "Grace", "Hiro", "Ines",   "Jonas", "Kara",   "Luis",  "Mia",
    "Noah", "Olga", "Priya", "Quinn", "Rosa", "Sam",   "Tomás", "Uma",  "Viktor", "Wen",   "Ximena", "Yusuf", "Zoe"};
const std::vector<std::string> kLast = {
    "Smith",  "Müller", "Garcia",  "Chen",  "Okafor", "Novak", "Rossi", "Kowalski", "Tanaka", "Silva",  "Jensen",
    "Dubois", "Haddad", "Ivanova", "Brown", "Nguyen", "Kim",   "Patel", "Cohen",    "Larsen", "Moreau", "Schmidt"};
const std::vector<std::string> kDomains = {"example.com", "acme.io", "mail.org", "corp.net", "uni.edu"};

// A ranked vocabulary of some 12,000 words drawn with Zipf's law, as natural text is:
// small words first, topic words spread over the middle ranks, and made-up words
// (names, jargon) in the long tail.
class Vocabulary {
public:
    Vocabulary() {
        std::mt19937 rng(42);
        const char* syllables[] = {"ka",  "lo", "mer", "tin", "ra", "vel", "do",  "sen", "pri", "mo", "tas", "el",
                                   "gor", "ni", "ben", "sca", "lu", "dra", "fen", "ost", "qua", "ri", "zen", "ha"};
        std::vector<std::string> tail;
        std::uniform_int_distribution<int> syl(0, 23), count(2, 4);
        while (tail.size() < 12'000) {
            std::string w;
            for (int n = count(rng); n > 0; --n) w += syllables[syl(rng)];
            tail.push_back(w);
        }
        ranked_ = kCommon;
        std::size_t t = 0, next_topic = 400;
        for (std::size_t i = 0; i < tail.size(); ++i) {
            if (ranked_.size() == next_topic && t < kTopics.size()) {
                ranked_.push_back(kTopics[t++]);
                next_topic += 50;
            }
            ranked_.push_back(tail[i]);
        }
        double sum = 0;
        for (std::size_t r = 1; r <= ranked_.size(); ++r) cdf_.push_back(sum += 1.0 / std::pow(double(r), 1.07));
        for (auto& c : cdf_) c /= sum;
    }
    const std::string& draw(std::mt19937& rng) const {
        double u = std::uniform_real_distribution<double>(0, 1)(rng);
        auto it = std::lower_bound(cdf_.begin(), cdf_.end(), u);
        return ranked_[std::min<std::size_t>(it - cdf_.begin(), ranked_.size() - 1)];
    }

private:
    std::vector<std::string> ranked_;
    std::vector<double> cdf_;
};

// Thread number i of the mailbox; the same for the same i whichever producer makes it.
class Generator {
public:
    Generator(const Vocabulary& vocab, std::uint32_t i) : vocab_(vocab) {
        std::seed_seq seq{42u, i};
        rng_.seed(seq);
    }

    Thread thread(int i) {
        Thread t;
        t.account_id = kAcct;
        t.id = ThreadId(std::to_string(1'700'000'000'000'000 + i));
        t.subject = subject();
        Address a = person(), b = person();
        t.participants = {a, b};
        t.message_count = kPerThread;
        Time start = 1'700'000'000 + static_cast<Time>(i) * 600;
        for (int k = 0; k < kPerThread; ++k) {
            Message m;
            m.id = MessageId(std::to_string(1'800'000'000'000'000 + static_cast<std::int64_t>(i) * kPerThread + k));
            m.thread_id = t.id;
            m.from = k % 2 ? b : a;
            m.to = {k % 2 ? a : b};
            m.subject = k ? "Re: " + t.subject : t.subject;
            m.body_text = body();
            m.snippet = m.body_text->substr(0, 120);
            m.date = start + k * 60;
            m.label_ids = {LabelId("INBOX")};
            if (pick(3) == 0) m.label_ids.emplace_back("UNREAD");
            m.unread = m.label_ids.size() > 1;
            t.messages.push_back(std::move(m));
        }
        t.snippet = t.messages.back().snippet;
        t.last_message_date = t.messages.back().date;
        t.label_ids = {LabelId("INBOX")};
        return t;
    }

private:
    std::string subject() {
        std::string s;
        for (int i = 2 + static_cast<int>(pick(4)); i > 0; --i) {
            if (!s.empty()) s += ' ';
            s += pick(3) ? kTopics[pick(kTopics.size())] : vocab_.draw(rng_);
        }
        return s;
    }
    Address person() {
        std::string first = kFirst[pick(kFirst.size())], last = kLast[pick(kLast.size())];
        std::string email = first + "." + last + std::to_string(pick(100)) + "@" + kDomains[pick(kDomains.size())];
        std::transform(email.begin(), email.end(), email.begin(), [](unsigned char c) { return std::tolower(c); });
        return Address::with_name(first + " " + last, email);
    }
    std::string body() {
        std::size_t target = 2048 + pick(6 * 1024);
        std::string s;
        while (s.size() < target) {
            for (int i = 8 + static_cast<int>(pick(12)); i > 0; --i) {
                if (!s.empty() && s.back() != '\n') s += ' ';
                s += vocab_.draw(rng_);
            }
            s += pick(5) == 0 ? ".\n\n" : ".";
        }
        return s;
    }
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    const Vocabulary& vocab_;
    std::mt19937 rng_;
};

// Producer threads make the mailbox in chunks and hand them to the one writer in
// order, through a queue that holds at most `capacity` chunks: what waits for the
// writer stays bounded, as with a fetch-and-parse pass that runs ahead of the store.
class Feed {
public:
    static constexpr int kChunk = 50;

    Feed(const Vocabulary& vocab, int threads, int producers, std::size_t capacity)
        : vocab_(vocab), total_(threads), capacity_(capacity) {
        for (int p = 0; p < producers; ++p) workers_.emplace_back([this] { produce(); });
    }
    ~Feed() {
        {
            std::lock_guard lk(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_) w.join();
    }

    // The next chunk in order; empty when the mailbox is done.
    std::vector<Thread> next() {
        std::unique_lock lk(mu_);
        if (next_out_ * kChunk >= total_) return {};
        cv_.wait(lk, [&] { return ready_.count(next_out_) > 0; });
        auto node = ready_.extract(next_out_++);
        cv_.notify_all();
        return std::move(node.mapped());
    }

private:
    void produce() {
        while (true) {
            int chunk;
            {
                std::unique_lock lk(mu_);
                cv_.wait(lk, [&] { return stop_ || next_in_ < next_out_ + static_cast<int>(capacity_); });
                if (stop_ || next_in_ * kChunk >= total_) return;
                chunk = next_in_++;
            }
            std::vector<Thread> out;
            for (int i = chunk * kChunk; i < std::min(total_, (chunk + 1) * kChunk); ++i)
                out.push_back(Generator(vocab_, static_cast<std::uint32_t>(i)).thread(i));
            {
                std::lock_guard lk(mu_);
                ready_.emplace(chunk, std::move(out));
            }
            cv_.notify_all();
        }
    }

    const Vocabulary& vocab_;
    const int total_;
    const std::size_t capacity_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<int, std::vector<Thread>> ready_;
    int next_in_ = 0, next_out_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

// ---------------------------------------------------------------- memory

// Bytes handed out by malloc over all arenas, small chunks and mapped ones.
std::size_t heap_in_use() {
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// The largest heap_in_use seen while it runs.
class HeapPeak {
public:
    HeapPeak() : peak_(heap_in_use()) {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                std::size_t now = heap_in_use();
                std::size_t seen = peak_.load();
                while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
                }
                // mallinfo2 walks every arena under its lock: sampled too often it slows
                // the writer it measures (at 40 a second it took 2 % of the run's CPU
                // time). The heap moves slowly: the feed's queue bounds it.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~HeapPeak() { stop(); }
    std::size_t stop() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        return peak_.load();
    }

private:
    std::atomic<std::size_t> peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A line of /proc/self/status in megabytes ("VmHWM", "RssAnon", "RssFile").
double status_mb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
    return 0;
}

// Restarts the kernel's resident-memory high-water mark.
void reset_rss_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

constexpr double kMB = 1024.0 * 1024.0;

// ---------------------------------------------------------------- statement times

// With --statements: the time SQLite reports for each statement text on the writer's
// connection, summed over an ingest, to see where a write spends it.
class StatementTimes {
public:
    void attach(sqlite3* db) {
        sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &StatementTimes::on_profile, this);
    }
    void detach(sqlite3* db) { sqlite3_trace_v2(db, 0, nullptr, nullptr); }
    void print(double total_ms) const {
        std::vector<std::pair<std::string, std::pair<double, std::size_t>>> rows(by_sql_.begin(), by_sql_.end());
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
        double sum = 0;
        for (const auto& r : rows) sum += r.second.first;
        fmt::print("  statements: {:.0f} ms of {:.0f} ms in the store calls\n", sum / 1e6, total_ms);
        for (const auto& [sql, t] : rows) {
            if (t.first / 1e6 < total_ms / 200) break;
            fmt::print("  {:>8.0f} ms {:>9} x  {}\n", t.first / 1e6, t.second, sql.substr(0, 110));
        }
    }

private:
    static int on_profile(unsigned, void* self, void* stmt, void* ns) {
        auto* me = static_cast<StatementTimes*>(self);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        auto& slot = me->by_sql_[sql ? sql : "?"];
        slot.first += static_cast<double>(*static_cast<sqlite3_int64*>(ns));
        ++slot.second;
        return 0;
    }
    std::map<std::string, std::pair<double, std::size_t>> by_sql_;
};

bool g_statements = false;

// ---------------------------------------------------------------- ingest

struct Ingest {
    fs::path dir;
    std::optional<store::Store> store;
    ~Ingest() {
        store.reset();
        std::error_code ec;
        // STORE_BENCH_KEEP=1 keeps the databases for a look with other tools.
        if (std::getenv("STORE_BENCH_KEEP"))
            fmt::print("kept {}\n", dir.string());
        else if (!dir.empty())
            fs::remove_all(dir, ec);
    }
};

std::unique_ptr<Ingest> ingest(const Vocabulary& vocab, int threads, std::size_t per_upsert, const char* name) {
    auto out = std::make_unique<Ingest>();
    char tmpl[] = "/tmp/store_bench.XXXXXX";
    out->dir = fs::path(mkdtemp(tmpl));
    auto s = store::Store::open(out->dir / "ternik.db");
    if (!s) fail(s.error().display());
    out->store = std::move(*s);

    platform::memory::give_back_free_heap();
    reset_rss_peak();
    std::size_t heap_before = heap_in_use();
    HeapPeak peak;
    double store_ms = 0, store_cpu_ms = 0;
    std::size_t messages = 0;
    StatementTimes times;
    auto start = Clock::now();
    // The writes are awaited one after another from a coroutine on the runtime's
    // executor, as the sync engine awaits its own: each call crosses to a pool thread
    // and back, and no more.
    auto body = [&]() -> boost::asio::awaitable<void> {
        Feed feed(vocab, threads, 3, 8);
        std::vector<Thread> pending;
        auto write = [&]() -> boost::asio::awaitable<void> {
            for (const auto& t : pending) messages += t.messages.size();
            auto t0 = Clock::now();
            // What Store::upsert_threads runs, with the pool thread's CPU time around it.
            auto op = [&store_cpu_ms, &times, threads = std::move(pending)](store::db::Connection& c) {
                if (g_statements) times.attach(c.handle());
                double cpu0 = thread_cpu_ms();
                auto r = store::messages::upsert_threads(c, kAcct, threads);
                store_cpu_ms += thread_cpu_ms() - cpu0;
                if (g_statements) times.detach(c.handle());
                return r;
            };
            if (auto r = co_await out->store->with_conn(std::move(op)); !r) fail(r.error().display());
            store_ms += ms_since(t0);
            pending.clear();
        };
        while (true) {
            // Blocks this executor thread while the producers catch up; the pool
            // threads do the writing.
            auto chunk = feed.next();
            if (chunk.empty()) break;
            for (auto& t : chunk) {
                pending.push_back(std::move(t));
                if (pending.size() == per_upsert) co_await write();
            }
        }
        if (!pending.empty()) co_await write();
    };
    run(body());
    double wall_ms = ms_since(start);
    std::size_t heap_peak = peak.stop();
    fmt::print("{:<8} {:>6} {:>7} {:>8.1f} {:>9.0f} {:>8.1f} {:>9.0f} {:>9.0f} {:>9.1f} {:>8.1f} {:>8.1f} {:>8.1f}\n",
               name, per_upsert, messages, wall_ms / 1000, messages / (wall_ms / 1000), store_ms / 1000,
               messages / (store_ms / 1000), messages / (store_cpu_ms / 1000), (heap_peak - std::min(heap_peak, heap_before)) / kMB,
               status_mb("VmHWM"), status_mb("RssAnon"), status_mb("RssFile"));
    if (g_statements) times.print(store_ms);
    std::fflush(stdout);
    return out;
}

// ---------------------------------------------------------------- queries

std::int64_t hits(store::db::Connection& conn, const std::string& query) {
    auto st = conn.prepare("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ?1");
    if (!st) fail(st.error().display());
    (void)st->bind_text(1, store::search::match_expression(query));
    auto row = st->step();
    if (!row || !*row) fail("count failed");
    return *st->int64(0);
}

// Of the indexed words of at least `min_len` letters, the one whose query finds the
// number of messages nearest `target` (a query word is also a prefix of longer words).
std::string word_near(store::db::Connection& conn, std::int64_t target, std::size_t min_len,
                      const std::string& other = {}) {
    auto st = conn.prepare(
        "SELECT term FROM bench_vocab WHERE length(term) >= ?2 AND term GLOB '[a-z]*' AND term <> ?3 "
        "ORDER BY abs(doc - ?1), term LIMIT 20");
    if (!st) fail(st.error().display());
    (void)st->bind_int(1, target);
    (void)st->bind_int(2, static_cast<std::int64_t>(min_len));
    (void)st->bind_text(3, other);
    std::string best;
    std::int64_t best_distance = -1;
    while (true) {
        auto row = st->step();
        if (!row) fail(row.error().display());
        if (!*row) break;
        std::string term = *st->text(0);
        std::int64_t distance = std::abs(hits(conn, term) - target);
        if (best_distance < 0 || distance < best_distance) best = term, best_distance = distance;
    }
    if (best.empty()) fail("no word in the index");
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    platform::memory::tune();
    int threads = 20'000;
    int runs = 20;
    bool skip_sync = false, skip_batched = false, skip_search = false;
    std::string reuse, only;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (a == "--skip-sync")
            skip_sync = true;
        else if (a == "--statements")
            g_statements = true;
        else if (a == "--skip-batched")
            skip_batched = true;
        else if (a == "--skip-search")
            skip_search = true;
        else if (a == "--reuse" && i + 1 < argc)
            reuse = argv[++i];
        else if (a == "--query" && i + 1 < argc)
            only = argv[++i];
        else
            fail("usage: store_bench [--threads N] [--runs N] [--skip-sync] [--skip-batched] [--skip-search] [--statements] [--reuse DIR] [--query Q]");
    }

    Vocabulary vocab;
    fmt::print("store_bench: {} threads of {} messages, SQLite {}, {} cores, load {}\n\n", threads, kPerThread,
               sqlite3_libversion(), std::thread::hardware_concurrency(), [] {
                   std::ifstream in("/proc/loadavg");
                   std::string l;
                   std::getline(in, l);
                   return l;
               }());
    fmt::print("{:<8} {:>6} {:>7} {:>8} {:>9} {:>8} {:>9} {:>9} {:>9} {:>8} {:>8} {:>8}\n", "ingest", "thr/up", "msgs",
               "wall s", "msgs/s", "store s", "store/s", "cpu/s", "heap MB", "HWM MB", "anon MB", "file MB");
    std::unique_ptr<Ingest> mb;
    if (reuse.empty()) {
        if (!skip_sync) ingest(vocab, threads, 1, "sync");
        // The sync pattern alone: no store is left for the queries.
        if (skip_batched) return 0;
        mb = ingest(vocab, threads, kBatch, "batched");
    } else {
        // The queries alone, on a mailbox an earlier run kept (STORE_BENCH_KEEP=1) with
        // the same --threads.
        mb = std::make_unique<Ingest>();
        auto s = store::Store::open(fs::path(reuse) / "ternik.db");
        if (!s) fail(s.error().display());
        mb->store = std::move(*s);
    }
    auto& store = *mb->store;

    // Queries picked from the index by their number of hits.
    auto lease = store.pool()->get();
    if (!lease) fail(lease.error().display());
    auto& conn = **lease;
    if (!only.empty()) {
        // One query alone, --runs times through the handle: something to profile.
        std::vector<double> all;
        std::size_t found = 0;
        for (int k = 0; k < runs; ++k) {
            auto t0 = Clock::now();
            auto r = run(store.search(only, std::nullopt));
            all.push_back(ms_since(t0));
            if (!r) fail(r.error().display());
            found = r->size();
        }
        fmt::print("\n{}: {} hits, {} threads, median {:.2f} ms\n", only, hits(conn, only), found, median(all));
        return 0;
    }
    if (!skip_search) {
        if (auto r = conn.exec("CREATE VIRTUAL TABLE temp.bench_vocab USING fts5vocab(main, messages_fts, row)"); !r)
            fail(r.error().display());
        const std::int64_t messages = static_cast<std::int64_t>(threads) * kPerThread;
        std::string rare = word_near(conn, 30, 5);
        std::string rare_a = word_near(conn, 300, 5);
        std::string rare_b = word_near(conn, 300, 5, rare_a);
        std::string medium = word_near(conn, 1000, 5);
        std::string common = word_near(conn, messages * 7 / 10, 3);
        std::string prefix = medium.substr(0, 3);
        std::vector<std::pair<std::string, std::string>> queries = {
            {"rare word", rare},
            {"two rare words", rare_a + " " + rare_b},
            {"~1000 hits", medium},
            {"common word", common},
            {"prefix", prefix},
        };
        std::vector<std::int64_t> counts;
        for (const auto& q : queries) counts.push_back(hits(conn, q.second));

        fmt::print("\n{:<15} {:<28} {:>7} {:>8} {:>10} {:>10} {:>10}\n", "search", "query", "hits", "threads",
                   "median ms", "cpu ms", "acct ms");
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const auto& [what, q] = queries[i];
            std::vector<double> all, cpu, acct;
            std::size_t found = 0;
            for (int k = 0; k < runs; ++k) {
                auto t0 = Clock::now();
                auto r = run(store.search(q, std::nullopt));
                all.push_back(ms_since(t0));
                if (!r) fail(r.error().display());
                found = r->size();
                double cpu0 = thread_cpu_ms();
                auto rc = store::search::search(conn, std::nullopt, q);
                cpu.push_back(thread_cpu_ms() - cpu0);
                if (!rc) fail(rc.error().display());
                t0 = Clock::now();
                auto ra = run(store.search(q, kAcct));
                acct.push_back(ms_since(t0));
                if (!ra) fail(ra.error().display());
            }
            fmt::print("{:<15} {:<28} {:>7} {:>8} {:>10.2f} {:>10.2f} {:>10.2f}\n", what, q, counts[i], found, median(all),
                       median(cpu), median(acct));
        }
    }

    std::vector<double> handle, handle_cpu, bare, bare_cpu, label;
    std::size_t listed = 0;
    for (int k = 0; k < runs / 2 + 1; ++k) {
        auto t0 = Clock::now();
        auto r = run(store.list_threads(kAcct, LabelId("INBOX")));
        handle.push_back(ms_since(t0));
        if (!r) fail(r.error().display());
        listed = r->size();
        r->clear();
        // What Store::list_threads runs, with the pool thread's CPU time around it.
        double cpu = 0;
        auto op = [&cpu](store::db::Connection& c) {
            double cpu0 = thread_cpu_ms();
            auto l = store::messages::list_threads(c, kAcct, LabelId("INBOX"));
            cpu = thread_cpu_ms() - cpu0;
            return l;
        };
        if (auto l = run(store.with_conn(std::move(op))); !l) fail(l.error().display());
        handle_cpu.push_back(cpu);
        t0 = Clock::now();
        double cpu0 = thread_cpu_ms();
        auto b = store::messages::list_threads(conn, kAcct, LabelId("INBOX"));
        bare_cpu.push_back(thread_cpu_ms() - cpu0);
        bare.push_back(ms_since(t0));
        if (!b) fail(b.error().display());
    }
    for (int k = 0; k < runs; ++k) {
        ThreadId id(std::to_string(1'700'000'000'000'000 + (k * 7919) % threads));
        auto t0 = Clock::now();
        auto r = run(store.modify_labels_local(kAcct, id, {LabelId("STARRED")}, {}));
        label.push_back(ms_since(t0));
        if (!r) fail(r.error().display());
    }
    fmt::print(
        "\nlist_threads INBOX: {} threads, through the handle {:.1f} ms ({:.1f} ms CPU), on a bare connection {:.1f} "
        "ms ({:.1f} ms CPU)\n",
        listed, median(handle), median(handle_cpu), median(bare), median(bare_cpu));
    fmt::print("label change: {:.2f} ms\n", median(label));
    fmt::print("after the queries: heap {:.1f} MB, anon {:.1f} MB, file {:.1f} MB\n", heap_in_use() / kMB,
               status_mb("RssAnon"), status_mb("RssFile"));
    return 0;
}
