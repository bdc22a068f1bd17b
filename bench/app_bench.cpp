// The whole program on a big mailbox, offscreen: the real App, views and kit host,
// driven by key presses as the platform sends them.
//
//   - start: from main to the first frame of the thread list drawn with real rows, and
//     resident memory once it has settled; on a store of 100,000 threads (300,000
//     messages of 2-8 KB bodies, 50 labels, two accounts; threads of three messages
//     between three or four of some 27,000 people, the account among them) and on the
//     sample mailbox;
//   - keys: in the inbox (the big store's, at least 20,000 threads), one `j` and one `e`
//     (archive) to the next frame, median, 90th and 99th percentile and the longest of
//     200 presses each;
//   - archives: 200 `e` 30-50 ms apart while reads of the whole inbox are on their way
//     (`g i` again every 25 archives), each to the next frame; the list and its count
//     once it has settled;
//   - reader: opening a thread of 200 messages to the frame that shows it;
//   - race: archive and undo pressed while a read of the whole inbox is on its way (`g i`
//     between them, the undo after a range of delays): whether any frame after the undo
//     lists the thread anywhere but first, and how long the list takes to settle;
//   - session: a while of use in the inbox (200 `j` from the top, 20 opens, 3,000 `j`
//     at once, 200 `j` there, 200 archives): each key and open to its frame, the CPU
//     time of the whole process over it, resident memory settled before, at its peak
//     and 5 s after.
//
// With --threads N above 100,000 the store is as big a mailbox keeps it: bodies only for
// its newest 100,000 threads, generated as above, and the older threads copies of those
// (every 100,000th thread older, the big label left to the first), written in SQL with
// their messages, label rows and full-text rows but without bodies, so a million
// threads take minutes to make, not an hour.
//
//   build/bench/app_bench --store DIR [--threads N]
//       [--case start|sample|reader|keys|archives|race|session] [--detail]
//
// --detail adds, after settling, where the resident memory goes: anonymous and file
// pages, the store file's mapped pages, SQLite's own allocations and each pooled
// connection's page cache, the heap in use and free, the listed threads' bytes by
// field, and the bytes per listed thread (of the list, the heap and the process).
//
// The generated store is kept in DIR (as DIR/ternik/ternik.db) and made only when it
// is not there: generating 300,000 messages takes minutes. Every case runs in a fresh
// process (start-up is measured from main); without --case all of them run. The keys
// archives and session cases archive 200 threads of the store each run. Built with everything else, never
// run by CI; measure in a Release build on a quiet machine.

#include <fmt/format.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/run.h"
#include "app/state.h"
#include "core/config.h"
#include "kit/describe.h"
#include "kit/host.h"
#include "kit/testing.h"
#include "kit/text_engine.h"
#include "platform/memory.h"
#include "platform/runtime.h"
#include "store/store.h"

namespace {

using namespace core::types;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const Clock::time_point g_start = Clock::now();

double ms(Clock::time_point from, Clock::time_point to = Clock::now()) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

[[noreturn]] void fail(const std::string& what) {
    fmt::print(stderr, "app_bench: {}\n", what);
    std::exit(1);
}

template <class T>
T run(boost::asio::awaitable<T> task) {
    return platform::runtime::block_on(std::move(task));
}

bool g_detail = false;

// CPU time of the main thread and of the whole process so far: on a busy machine the
// wall time to the first frame waits for CPUs as much as for work.
double cpu_ms(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// CPU seconds of every thread of the process so far, user and system.
double process_cpu_s() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

double status_mb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0;
}

// ---------------------------------------------------------------- the generated store

const AccountId kAccounts[] = {AccountId("me@example.com"), AccountId("me@work.example.org")};
constexpr int kLabels = 50;
constexpr int kBigLabelThreads = 20000;
const std::string kBigLabel = "Label_big";
const std::string kLongThread = "long-thread";
constexpr int kLongMessages = 200;

const std::vector<std::string> kWords = {
    "meeting", "project", "budget", "review",  "schedule", "team",   "update",   "report", "quarterly", "client",
    "invoice", "design",  "draft",  "release", "plan",     "agenda", "notes",    "travel", "dinner",    "lunch",
    "office",  "remote",  "friday", "sales",   "support",  "issue",  "solution", "server", "database",  "backup",
    "the",     "and",     "to",     "of",      "a",        "in",     "for",      "is",     "on",        "that",
    "with",    "we",      "you",    "it",      "this",     "be",     "are",      "will",   "please",    "thanks"};
// People: first and last names of every length, at a few kinds of domain.
const std::vector<std::string> kFirstNames = {
    "Ann",    "Bob",     "Chloé",   "David",   "Eva",       "Farid",   "Grace", "Hiro",      "Inès",  "Jonas",
    "Katarzyna", "Liam",  "María",   "Nikolai", "Olufemi",   "Priya",   "Quentin", "Rosalind", "Sven",  "Thandiwe",
    "Ulrich", "Valentina", "Wei",    "Xavier",  "Yasmin",    "Zoltán",  "Alexander", "Bernadette", "Christopher", "Dmitri"};
const std::vector<std::string> kLastNames = {
    "Smith",  "Chen",      "Rossi",  "Kim",        "Novak",     "Ali",      "Silva",     "Tanaka",   "Moreau", "Berg",
    "Kowalczyk", "O'Brien", "García", "Ivanov",    "Adeyemi",   "Raman",    "Lefebvre",  "Whitfield", "Lindqvist", "Dlamini",
    "Hoffmann", "Bianchi", "Zhang",  "Dubois",     "Haddad",    "Szabó",    "Montgomery-Clarke", "Van der Meer", "Nakamura", "Petrov"};
const std::vector<std::string> kDomains = {"mail.example.net", "example.com",         "corp.example.org",
                                           "university.example.edu", "studio.example.io", "example.co.uk",
                                           "consulting.example.biz",  "lists.example.org"};

std::string lower_ascii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}
    std::string words(std::size_t lo, std::size_t hi) {
        std::string s;
        for (std::size_t n = lo + pick(hi - lo + 1); n > 0; --n) {
            if (!s.empty()) s += ' ';
            s += kWords[pick(kWords.size())];
        }
        return s;
    }
    std::string body() {
        std::size_t target = 2048 + pick(6 * 1024);
        std::string s;
        while (s.size() < target) s += words(8, 20) + (pick(5) ? ". " : ".\n\n");
        return s;
    }
    // Someone of about 27,000 people: a name, and an address made of it at one of the domains.
    Address person() {
        const std::string& first = kFirstNames[pick(kFirstNames.size())];
        const std::string& last = kLastNames[pick(kLastNames.size())];
        std::string local = lower_ascii(first) + "." + lower_ascii(last);
        std::replace(local.begin(), local.end(), ' ', '-');
        std::erase(local, '\'');
        std::string email = local + (pick(3) ? "" : std::to_string(pick(100))) + "@" + kDomains[pick(kDomains.size())];
        return Address::with_name(first + " " + last, email);
    }
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

private:
    std::mt19937 rng_;
};

// A thread as real mail has it: someone writes to the account and one or two others,
// and the messages go back and forth between them, each to the rest; the participants
// are everyone in From, To and Cc in order of appearance, the account's own address
// among them.
Thread make_thread(int i, int messages, const std::string& id, Time last) {
    Generator g(static_cast<std::uint32_t>(i) * 2654435761u);
    Thread t;
    t.account_id = kAccounts[i % 2];
    t.id = ThreadId(id);
    t.subject = g.words(2, 6);
    std::vector<Address> people{g.person(), Address::with_name("Me", t.account_id.str())};
    for (std::size_t n = 1 + g.pick(2); n > 0; --n) people.push_back(g.person());
    auto add = [&t](const Address& a) {
        if (std::find(t.participants.begin(), t.participants.end(), a) == t.participants.end())
            t.participants.push_back(a);
    };
    t.message_count = messages;
    std::size_t from = 0;
    std::vector<LabelId> labels{LabelId("INBOX")};
    if (i < kBigLabelThreads) labels.emplace_back(kBigLabel);
    labels.emplace_back("Label_" + std::to_string(g.pick(kLabels - 1)));
    for (int k = 0; k < messages; ++k) {
        Message m;
        m.id = MessageId(id + "-" + std::to_string(k));
        m.thread_id = t.id;
        // The first writer writes to the account, the others in copy; each answer is
        // someone else's, to the one before and copied to the rest.
        const std::size_t before = from;
        from = k == 0 ? 0 : (before + 1 + g.pick(people.size() - 1)) % people.size();
        const std::size_t to = k == 0 ? 1 : before;
        m.from = people[from];
        m.to = {people[to]};
        for (std::size_t p = 0; p < people.size(); ++p)
            if (p != from && p != to) m.cc.push_back(people[p]);
        add(m.from);
        for (const auto& a : m.to) add(a);
        for (const auto& a : m.cc) add(a);
        m.subject = k ? "Re: " + t.subject : t.subject;
        m.body_text = g.body();
        m.snippet = m.body_text->substr(0, 120);
        m.date = last - (messages - 1 - k) * 60;
        m.label_ids = labels;
        if (k == messages - 1 && g.pick(3) == 0) m.label_ids.emplace_back("UNREAD");
        m.unread = m.label_ids.back() == LabelId("UNREAD");
        t.messages.push_back(std::move(m));
    }
    t.snippet = t.messages.back().snippet;
    t.last_message_date = t.messages.back().date;
    t.unread = t.messages.back().unread;
    t.label_ids = labels;
    return t;
}

// A store holds bodies only for its newest threads, as a real one keeps them: the
// threads after the first kBodied are copies of the first ones (every `kBodied`-th
// older), made in SQL, with their messages, label rows and full-text rows but no bodies.
constexpr int kBodied = 100000;

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string what = error ? error : "?";
        sqlite3_free(error);
        fail("copy: " + what + " in " + sql);
    }
}

// Threads kBodied and on, to `threads`, as copies of threads 1 to kBodied - 1 moved
// kBodied threads older each round. The copies keep the big label to the first
// kBigLabelThreads. A thread's id is "t<n>" and its messages' "t<n>-<k>".
void copy_older(const fs::path& path, int threads) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("cannot open " + path.string());
    exec(db, "PRAGMA synchronous = OFF");
    const auto start = Clock::now();
    // The copied thread's number, and its message id's tail from the '-' on.
    const std::string n = "CAST(substr(id, 2) AS INTEGER)";
    const std::string tn = "CAST(substr(thread_id, 2) AS INTEGER)";
    for (int round = 1; kBodied * round < threads; ++round) {
        const int offset = kBodied * round;
        const std::int64_t older = static_cast<std::int64_t>(offset) * 600;
        const std::string base = "GLOB 't[0-9]*'";
        exec(db, "BEGIN");
        sqlite3_int64 last_rowid = 0;
        {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "SELECT coalesce(max(rowid), 0) FROM messages", -1, &st, nullptr);
            if (sqlite3_step(st) == SQLITE_ROW) last_rowid = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
        exec(db, fmt::format("INSERT INTO threads (account_id, id, subject, snippet, participants_json, message_count, "
                             "last_message_date, unread, starred, label_ids_json) SELECT account_id, 't' || ({0} + {1}), "
                             "subject, snippet, participants_json, message_count, last_message_date - {2}, unread, "
                             "starred, replace(label_ids_json, ',\"{5}\"', '') FROM threads WHERE id {3} AND {0} < {4} "
                             "AND {0} + {1} < {6}",
                             n, offset, older, base, kBodied, kBigLabel, threads));
        exec(db, fmt::format("INSERT INTO thread_labels (account_id, thread_id, label_id) SELECT account_id, 't' || ({0} "
                             "+ {1}), label_id FROM thread_labels WHERE thread_id {2} AND {0} < {3} AND {0} + {1} < {4} "
                             "AND label_id != '{5}'",
                             tn, offset, base, kBodied, threads, kBigLabel));
        exec(db, fmt::format("INSERT INTO messages (account_id, id, thread_id, from_json, to_json, cc_json, subject, "
                             "snippet, body_text, body_html, date, unread, starred, label_ids_json, attachments_json, "
                             "rfc822_message_id, references_json, in_reply_to_json) SELECT account_id, 't' || ({0} + "
                             "{1}) || substr(id, instr(id, '-')), 't' || ({0} + {1}), from_json, to_json, cc_json, "
                             "subject, snippet, NULL, NULL, date - {2}, unread, starred, replace(label_ids_json, "
                             "',\"{5}\"', ''), attachments_json, rfc822_message_id, references_json, in_reply_to_json "
                             "FROM messages WHERE thread_id {3} AND {0} < {4} AND {0} + {1} < {6}",
                             tn, offset, older, base, kBodied, kBigLabel, threads));
        exec(db, fmt::format("INSERT INTO messages_fts (rowid, account_id, message_id, thread_id, subject, snippet, "
                             "body_text, sender) SELECT rowid, account_id, id, thread_id, subject, snippet, '', CASE "
                             "WHEN coalesce(json_extract(from_json, '$.name'), '') = '' THEN json_extract(from_json, "
                             "'$.email') ELSE json_extract(from_json, '$.name') || ' ' || json_extract(from_json, "
                             "'$.email') END FROM messages WHERE rowid > {}",
                             last_rowid));
        exec(db, "COMMIT");
        fmt::print("  {} threads, {:.0f} s\n", std::min(offset + kBodied, threads), ms(start) / 1000);
    }
    sqlite3_close(db);
}

void generate_bodied(const fs::path& db, int threads, Clock::time_point start) {
    fs::create_directories(db.parent_path());
    auto opened = store::Store::open(db);
    if (!opened) fail("cannot open " + db.string() + ": " + opened.error().display());
    store::Store s = std::move(*opened);
    for (const auto& id : kAccounts) {
        if (!run(s.upsert_account(Account{id, id.str(), "Me"}))) fail("account");
        std::vector<Label> labels{{LabelId("INBOX"), "INBOX", LabelKind::System},
                                  {LabelId("UNREAD"), "UNREAD", LabelKind::System},
                                  {LabelId(kBigLabel), "Big", LabelKind::User}};
        for (int l = 0; l < kLabels - 1; ++l)
            labels.push_back({LabelId("Label_" + std::to_string(l)), fmt::format("Label {:02}", l), LabelKind::User});
        if (!run(s.upsert_labels(id, labels))) fail("labels");
    }
    const Time newest = 1'790'000'000;
    std::vector<Thread> batch[2];
    auto flush = [&](int a) {
        if (batch[a].empty()) return;
        if (auto r = run(s.upsert_threads(kAccounts[a], std::move(batch[a]))); !r)
            fail("threads: " + r.error().display());
        batch[a].clear();
    };
    // The long thread is the newest of the inbox; the big label's threads the next.
    batch[0].push_back(make_thread(0, kLongMessages, kLongThread, newest));
    flush(0);
    for (int i = 1; i < threads; ++i) {
        batch[i % 2].push_back(make_thread(i, 3, "t" + std::to_string(i), newest - static_cast<Time>(i) * 600));
        if (batch[i % 2].size() == 200) flush(i % 2);
        if (i % 10000 == 0) fmt::print("  {} threads, {:.0f} s\n", i, ms(start) / 1000);
    }
    flush(0);
    flush(1);
}

void generate(const fs::path& db, int threads) {
    fmt::print("generating {} threads into {} ...\n", threads, db.string());
    const auto start = Clock::now();
    generate_bodied(db, std::min(threads, kBodied), start);
    if (threads > kBodied) copy_older(db, threads);
    fmt::print("generated in {:.0f} s\n", ms(start) / 1000);
}

// ---------------------------------------------------------------- the running program

struct Running {
    std::unique_ptr<kit::Application> application;
    app::App* state = nullptr;
    QWidget* window = nullptr;
};

std::unique_ptr<Running> start() {
    auto r = std::make_unique<Running>();
    auto program = app::program(app::Settings{});
    auto update = program.update;
    Running* raw = r.get();
    program.update = [update, raw](app::App& state, app::Message m) {
        raw->state = &state;
        return update(state, std::move(m));
    };
    kit::Settings kit;
    kit.default_text_size = 16;
    kit.antialiasing = true;
    r->application = kit::make_application(std::move(program), kit);
    r->application->start();
    if (r->application->windows().empty()) fail("no window");
    r->window = r->application->host().window(r->application->windows()[0]);
    return r;
}

// Paints the window now, as the next frame would.
void frame(Running& r) { r.window->repaint(); }

// Handles events for `t`, sleeping while there are none: a loop that spins would count
// in the CPU time measured and take a CPU from the program's own threads.
void idle_for(std::chrono::milliseconds t) {
    QEventLoop loop;
    QTimer::singleShot(t, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Handles events until `done`, looking every millisecond; false when `timeout` ran out.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= until) return false;
        idle_for(std::chrono::milliseconds(1));
    }
    return true;
}

void pump_until(const std::function<bool()>& done, const char* what, int seconds = 120) {
    if (!wait_until(done, std::chrono::seconds(seconds))) fail(std::string("timed out: ") + what);
}

// The thread list shows a row: some text of a row's button is laid out in the window.
bool rows_shown(Running& r) {
    if (!r.state || r.state->threads.empty()) return false;
    const std::string subject = r.state->threads.front().subject;
    for (const auto& n : kit::testing::describe(*r.application, r.application->windows()[0]))
        if (n.kind == "text" && n.text.find(subject) != std::string::npos) return true;
    return false;
}

// ---------------------------------------------------------------- where memory goes

constexpr double kMB = 1024.0 * 1024.0;

// The bytes malloc gave for `p`, its chunk header included; nothing for no pointer.
std::size_t chunk(const void* p) { return p ? malloc_usable_size(const_cast<void*>(p)) + sizeof(std::size_t) : 0; }
std::size_t heap_of(const std::string& s) { return s.capacity() > 15 ? chunk(s.data()) : 0; }
template <class T>
std::size_t storage_of(const std::vector<T>& v) {
    return v.capacity() ? chunk(v.data()) : 0;
}

// Resident kB of the mappings whose path ends with `suffix`, from smaps.
double mapped_mb(const std::string& suffix) {
    std::ifstream in("/proc/self/smaps");
    std::string line;
    bool inside = false;
    double kb = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
            inside =
                line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            kb += std::stod(line.substr(4));
        }
    }
    return kb / 1024.0;
}

void print_detail(app::App& state) {
    fmt::print("  resident: anonymous {:.0f} MB, file {:.0f} MB (the store's map {:.0f} MB), shared {:.0f} MB\n",
               status_mb("RssAnon"), status_mb("RssFile"), mapped_mb("ternik.db"), status_mb("RssShmem"));

    // Every idle connection at once: the pool hands out each only once.
    const auto& pool = state.store.pool();
    std::vector<store::db::Pool::Lease> leases;
    for (std::size_t n = pool->idle(); n > 0; --n)
        if (auto l = pool->get()) leases.push_back(std::move(*l));
    std::string caches;
    for (auto& l : leases) {
        int used = 0, high = 0;
        sqlite3_db_status(l->handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &high, 0);
        caches += fmt::format("{}{:.1f}", caches.empty() ? "" : ", ", used / kMB);
    }
    auto pragma = [&](const char* name) -> std::string {
        if (leases.empty()) return "?";
        auto st = leases.front()->prepare(std::string("PRAGMA ") + name);
        if (!st) return "?";
        auto row = st->step();
        if (!row || !*row) return "?";
        auto value = st->int64(0);
        return value ? std::to_string(*value) : "?";
    };
    fmt::print(
        "  sqlite: {:.1f} MB allocated (peak {:.1f} MB); {} connections open, page cache of the idle ones "
        "[{}] MB; cache_size {}, mmap_size {}\n",
        sqlite3_memory_used() / kMB, sqlite3_memory_highwater(0) / kMB, pool->size(), caches, pragma("cache_size"),
        pragma("mmap_size"));
    leases.clear();

    fmt::print("  text layouts cached: {}\n", kit::text_engine::cache().size());

    const struct mallinfo2 mi = mallinfo2();
    fmt::print(
        "  heap: {:.0f} MB in use, {:.0f} MB free in the arenas (given back or not; {:.0f} MB at the top), "
        "{:.0f} MB in {} mapped blocks\n",
        mi.uordblks / kMB, mi.fordblks / kMB, mi.keepcost / kMB, mi.hblkhd / kMB, mi.hblks);
    const auto& threads = state.threads;
    std::size_t ids = 0, subject = 0, snippet = 0, people = 0, labels = 0, messages = 0;
    for (const auto& t : threads) {
        ids += heap_of(t.account_id.str()) + heap_of(t.id.str());
        subject += heap_of(t.subject);
        snippet += heap_of(t.snippet);
        people += heap_of(t.participants.packed());
        labels += storage_of(t.label_ids);
        for (const auto& l : t.label_ids) labels += heap_of(l.str());
        messages += storage_of(t.messages);
    }
    const std::size_t values = threads.capacity() * sizeof(Thread);
    const std::size_t total = values + ids + subject + snippet + people + labels + messages;
    const double n = static_cast<double>(std::max<std::size_t>(threads.size(), 1));
    fmt::print(
        "  list: {} threads, {:.0f} MB ({:.0f} B each): the values {:.0f} MB (sizeof {} B, room for {}), ids "
        "{:.1f}, subjects {:.1f}, snippets {:.1f}, participants {:.1f}, labels {:.1f}, messages {:.1f} MB\n",
        threads.size(), total / kMB, total / n, values / kMB, sizeof(Thread), threads.capacity(), ids / kMB,
        subject / kMB, snippet / kMB, people / kMB, labels / kMB, messages / kMB);
    // What each listed thread costs, counted three ways: the list's own bytes, the whole
    // heap in use and the whole process resident, each divided by the threads listed.
    fmt::print("  per listed thread: list {:.0f} B, heap in use {:.0f} B, resident {:.0f} B\n", total / n,
               static_cast<double>(mi.uordblks) / n, status_mb("VmRSS") * kMB / n);
}

void case_start(const char* name) {
    auto r = start();
    pump_until([&] { return rows_shown(*r); }, "the first rows");
    frame(*r);
    const double first = ms(g_start);
    const double main_cpu = cpu_ms(CLOCK_THREAD_CPUTIME_ID), all_cpu = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    idle_for(std::chrono::seconds(3));
    fmt::print(
        "{}: first frame with rows {:.0f} ms (target 300; CPU by then: main thread {:.0f} ms, all threads {:.0f} "
        "ms), {} threads listed, resident {:.0f} MB after settling (peak {:.0f} MB, target 150)\n",
        name, first, main_cpu, all_cpu, r->state->threads.size(), status_mb("VmRSS"), status_mb("VmHWM"));
    if (g_detail) print_detail(*r->state);
}

struct Spread {
    double median = 0, p90 = 0, p99 = 0, max = 0;
};
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(v.size() * q))]; };
    return {v[v.size() / 2], at(0.90), at(0.99), v.back()};
}

std::string describe(const Spread& s, bool p90 = false) {
    return p90 ? fmt::format("median {:.1f} p90 {:.1f} p99 {:.1f} max {:.1f} ms", s.median, s.p90, s.p99, s.max)
               : fmt::format("median {:.1f} p99 {:.1f} max {:.1f} ms", s.median, s.p99, s.max);
}

// One key press as the platform sends it, with its modifiers, without a frame.
void key(Running& r, const std::string& key, kit::Modifiers mods = {}) {
    kit::testing::key(*r.application, r.application->windows()[0], kit::Key::character(key), mods, key);
}

// One key press as the platform sends it, to the frame after it.
double press(Running& r, const std::string& key) {
    const auto t = Clock::now();
    kit::testing::key(*r.application, r.application->windows()[0], kit::Key::character(key), {}, key);
    frame(r);
    return ms(t);
}

void case_keys() {
    auto r = start();
    pump_until([&] { return rows_shown(*r); }, "the first rows");
    idle_for(std::chrono::seconds(1));
    const std::size_t listed = r->state->threads.size();
    std::vector<double> j, e;
    for (int i = 0; i < 200; ++i) j.push_back(press(*r, "j"));
    // Let each archive's store write land before the next press, as a person's pace would.
    for (int i = 0; i < 200; ++i) {
        e.push_back(press(*r, "e"));
        idle_for(std::chrono::milliseconds(5));
    }
    fmt::print("keys: {} threads listed; j {} (targets 3, 16, 50); e {} (targets 8, 16, 33); resident {:.0f} MB\n",
               listed, describe(spread(j)), describe(spread(e), true), status_mb("VmRSS"));
}

// The time between two archives, 30-50 ms: a person going fast through the inbox.
class Pace {
public:
    std::chrono::milliseconds next() { return std::chrono::milliseconds(30 + pick_(rng_)); }

private:
    std::mt19937 rng_{44};
    std::uniform_int_distribution<int> pick_{0, 20};
};

// The whole list read: the status counts it.
bool whole_list_shown(Running& r) {
    return r.state->threads.size() > 100 && r.state->status.ends_with(fmt::format(" · {}", r.state->threads.size()));
}

void case_archives() {
    auto r = start();
    pump_until([&] { return rows_shown(*r); }, "the first rows");
    pump_until([&] { return whole_list_shown(*r); }, "the whole list");
    const std::size_t listed = r->state->threads.size();
    const double cpu = process_cpu_s();
    Pace pace;
    std::vector<double> e;
    for (int i = 0; i < 200; ++i) {
        if (i % 25 == 0) {
            key(*r, "g");
            key(*r, "i");
        }
        e.push_back(press(*r, "e"));
        idle_for(pace.next());
    }
    const auto done = Clock::now();
    // The list is right once it lacks exactly the threads archived; the status names the
    // count again with the next read shown, so it is not waited for. Watched 2 s more: no
    // read coming back later may change it.
    const auto right = [&] { return r->state->threads.size() + 200 == listed; };
    bool settled = wait_until(right, std::chrono::seconds(60));
    const double settled_ms = ms(done);
    for (auto until = Clock::now() + std::chrono::seconds(2); settled && Clock::now() < until;) {
        settled = right();
        idle_for(std::chrono::milliseconds(10));
    }
    fmt::print(
        "archives: 200 e 30-50 ms apart with the whole inbox read again every 25: e {} (targets 8, 16, 33); the "
        "list {} {:.0f} ms after the last: {} listed of {} (\"{}\"); CPU {:.1f} s\n",
        describe(spread(e), true), settled ? "settled" : "had not settled", settled_ms, r->state->threads.size(),
        listed - 200, r->state->status, process_cpu_s() - cpu);
}

// A while of use in the inbox, as a person triages: 200 `j` from the top, 20 threads
// opened and left (a `j` after each), 3,000 `j` at once, 200 `j` there and 200
// archives, the paced keys 30-50 ms apart. Each key and open to its frame; the CPU time
// of the whole process over it; resident memory settled before, at its peak and 5 s
// after.
void case_session() {
    auto r = start();
    pump_until([&] { return rows_shown(*r); }, "the first rows");
    pump_until([&] { return whole_list_shown(*r); }, "the whole list");
    idle_for(std::chrono::seconds(3));
    const double before = status_mb("VmRSS");
    const double cpu = process_cpu_s();
    const auto t = Clock::now();
    Pace pace;
    std::vector<double> j, burst, open, e;
    auto paced_j = [&](int n) {
        for (int i = 0; i < n; ++i) {
            j.push_back(press(*r, "j"));
            idle_for(pace.next());
        }
    };
    paced_j(200);
    for (int i = 0; i < 20; ++i) {
        const ThreadId id = r->state->threads.at(r->state->selection).id;
        const auto o = Clock::now();
        kit::testing::key(*r->application, r->application->windows()[0], kit::Key::named(kit::Named::Enter));
        pump_until([&] { return r->state->reader_thread && r->state->reader_thread->id == id; }, "the reader");
        frame(*r);
        open.push_back(ms(o));
        idle_for(pace.next());
        kit::testing::key(*r->application, r->application->windows()[0], kit::Key::named(kit::Named::Escape));
        pump_until([&] { return r->state->view_kind == app::ViewKind::Inbox; }, "the list again");
        frame(*r);
        idle_for(pace.next());
        paced_j(1);
    }
    for (int i = 0; i < 3000; ++i) burst.push_back(press(*r, "j"));
    paced_j(200);
    for (int i = 0; i < 200; ++i) {
        e.push_back(press(*r, "e"));
        idle_for(pace.next());
    }
    const double used = ms(t) / 1000, cpu_used = process_cpu_s() - cpu;
    const double end = status_mb("VmRSS");
    idle_for(std::chrono::seconds(5));
    const double after = status_mb("VmRSS");
    std::vector<double> all_j = j;
    all_j.insert(all_j.end(), burst.begin(), burst.end());
    fmt::print(
        "session: {} j, {} opens, {} archives in {:.1f} s\n"
        "  j {} (targets 3, 16, 50); of them the {} at once {}\n"
        "  open {}, target 10 median; e {} (targets 8, 16, 33)\n"
        "  CPU {:.1f} s (target 15); resident {:.0f} MB settled before, {:.0f} MB at the end, {:.0f} MB 5 s "
        "after (+{:.0f} MB, target 30), peak {:.0f} MB (target 300)\n",
        all_j.size(), open.size(), e.size(), used, describe(spread(all_j)), burst.size(), describe(spread(burst)),
        describe(spread(open)), describe(spread(e), true), cpu_used, before, end, after, after - before,
        status_mb("VmHWM"));
    if (g_detail) print_detail(*r->state);
}

void case_reader() {
    auto r = start();
    pump_until([&] { return rows_shown(*r); }, "the first rows");
    idle_for(std::chrono::seconds(1));
    if (r->state->threads.front().id.str() != kLongThread)
        fail("the long thread is not the first row: an earlier run archived it; make the store anew");
    const auto t = Clock::now();
    kit::testing::key(*r->application, r->application->windows()[0], kit::Key::named(kit::Named::Enter));
    pump_until([&] { return r->state->reader_thread && r->state->reader_thread->messages.size() == kLongMessages; },
               "the reader");
    frame(*r);
    fmt::print("reader: a thread of {} messages to its frame {:.1f} ms (target 100)\n", kLongMessages, ms(t));
}

void case_race() {
    auto r = start();
    pump_until([&] { return rows_shown(*r); }, "the first rows");
    // The whole list, not its first page.
    pump_until([&] { return whole_list_shown(*r); }, "the whole list");
    kit::Modifiers command;
    command.control = true;
    int wrong_frames = 0, missing = 0, rounds = 0;
    double longest = 0;
    for (int delay : {0, 25, 50, 100, 200, 400, 800, 1400}) {
        for (int round = 0; round < 2; ++round, ++rounds) {
            const std::string first = r->state->threads.front().id.str();
            const std::size_t listed = r->state->threads.size();
            key(*r, "e");
            idle_for(std::chrono::milliseconds(20));
            // The whole inbox read again, while the archive is written or just after.
            key(*r, "g");
            key(*r, "i");
            idle_for(std::chrono::milliseconds(delay));
            key(*r, "z", command);
            const auto undone = Clock::now();
            // Every frame from here on must list the thread first, with the whole inbox.
            bool settled = false;
            auto until = undone + std::chrono::seconds(15);
            while (Clock::now() < until) {
                frame(*r);
                const auto& t = r->state->threads;
                const bool right = !t.empty() && t.front().id.str() == first && t.size() == listed;
                if (!right) ++wrong_frames;
                if (std::none_of(t.begin(), t.end(), [&](const Thread& x) { return x.id.str() == first; }))
                    ++missing;
                // The status says what the undo did until the next read is shown; the
                // list is what must be right.
                if (right) {
                    if (!settled) longest = std::max(longest, ms(undone));
                    settled = true;
                    // Watched a little longer: no later read may take the thread away.
                    until = std::min(until, Clock::now() + std::chrono::seconds(2));
                }
                idle_for(std::chrono::milliseconds(10));
            }
            if (!settled)
                fmt::print("race: undo after {} ms: the list never settled ({}; {} threads, first {})\n", delay,
                           r->state->status, r->state->threads.size(),
                           r->state->threads.empty() ? "none" : r->state->threads.front().id.str());
        }
    }
    fmt::print("race: {} rounds of archive, list read and undo on {} threads; {} frames with the list out of "
               "place, {} of them without the thread (target 0); the list settled at most {:.0f} ms after the undo\n",
               rounds, r->state->threads.size(), wrong_frames, missing, longest);
}

}  // namespace

int main(int argc, char** argv) {
    platform::memory::tune();
    std::string store_dir, only;
    int threads = 100000;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value for " + a);
            return argv[++i];
        };
        if (a == "--store")
            store_dir = value();
        else if (a == "--threads")
            threads = std::stoi(value());
        else if (a == "--case")
            only = value();
        else if (a == "--detail")
            g_detail = true;
        else
            fail("unknown option " + a);
    }
    if (store_dir.empty())
        fail(
            "usage: app_bench --store DIR [--threads N] [--case start|sample|reader|keys|archives|race|session] "
            "[--detail]");
    store_dir = fs::absolute(store_dir).string();

    if (only.empty()) {
        // Each case in a process of its own, from its main.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        // The reader case opens the first thread the generated store lists, before the
        // cases that archive from the top of the list.
        for (const char* c : {"start", "sample", "reader", "keys", "archives", "race", "session"}) {
            std::string cmd = fmt::format("'{}' --store '{}' --threads {} --case {}{}", self, store_dir, threads, c,
                                          g_detail ? " --detail" : "");
            if (std::system(cmd.c_str()) != 0) fail(std::string("case failed: ") + c);
        }
        return 0;
    }

    // A home of its own: the sample case starts with an empty one.
    const fs::path home = fs::temp_directory_path() / fmt::format("app_bench.{}", getpid());
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", only == "sample" ? (home / "data").c_str() : store_dir.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    const fs::path db = core::config::AppConfig::default_config().db_path;
    if (only != "sample" && !fs::exists(db)) generate(db, threads);

    int qargc = 1;
    char name[] = "app_bench";
    char* qargv[] = {name, nullptr};
    QApplication qt(qargc, qargv);
    if (only == "start")
        case_start("big store");
    else if (only == "sample")
        case_start("sample");
    else if (only == "keys")
        case_keys();
    else if (only == "archives")
        case_archives();
    else if (only == "reader")
        case_reader();
    else if (only == "race")
        case_race();
    else if (only == "session")
        case_session();
    else
        fail("unknown case " + only);
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
