// The local store on a generated mailbox of 20,000 threads with 3 messages each:
// batched ingest (messages per second, full-text rows included), the INBOX list,
// searches, and a label change (milliseconds).
//
//   build/bench/store_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "store/store.h"

namespace {

using namespace core::types;
namespace fs = std::filesystem;

constexpr int kThreads = 20'000;
constexpr int kPerThread = 3;
constexpr int kBatch = 200;
const AccountId kAcct("me@example.com");

template <class T>
T run(boost::asio::awaitable<T> task) {
    return platform::runtime::block_on(std::move(task));
}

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
    explicit Vocabulary(std::mt19937& rng) {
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

class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed), vocab_(rng_) {}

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

private:
    std::mt19937 rng_;
    Vocabulary vocab_;
};

std::vector<Thread> make_threads(Generator& g) {
    std::vector<Thread> out;
    out.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        Thread t;
        t.account_id = kAcct;
        t.id = ThreadId(std::to_string(1'700'000'000'000'000 + i));
        t.subject = g.subject();
        Address a = g.person(), b = g.person();
        t.participants = {a, b};
        t.message_count = kPerThread;
        Time start = 1'700'000'000 + static_cast<Time>(i) * 600;
        for (int k = 0; k < kPerThread; ++k) {
            Message m;
            m.id = MessageId(std::to_string(1'800'000'000'000'000 + i * kPerThread + k));
            m.thread_id = t.id;
            m.from = k % 2 ? b : a;
            m.to = {k % 2 ? a : b};
            m.subject = k ? "Re: " + t.subject : t.subject;
            m.body_text = g.body();
            m.snippet = m.body_text->substr(0, 120);
            m.date = start + k * 60;
            m.label_ids = {LabelId("INBOX")};
            if (g.pick(3) == 0) m.label_ids.emplace_back("UNREAD");
            m.unread = m.label_ids.size() > 1;
            t.messages.push_back(std::move(m));
        }
        t.snippet = t.messages.back().snippet;
        t.last_message_date = t.messages.back().date;
        t.label_ids = {LabelId("INBOX")};
        out.push_back(std::move(t));
    }
    return out;
}

struct Mailbox {
    fs::path dir;
    std::optional<store::Store> store;
    std::vector<Thread> threads;
    double ingest_seconds = 0;

    ~Mailbox() {
        store.reset();
        std::error_code ec;
        if (!std::getenv("STORE_BENCH_KEEP") && !dir.empty()) fs::remove_all(dir, ec);
    }
};

// Ingests the mailbox into a fresh file store: batches of kBatch threads, one
// upsert_threads call (one transaction) each.
void ingest(Mailbox& mb) {
    // STORE_BENCH_KEEP=dir keeps the ingested database there and reuses it next time.
    const char* keep = std::getenv("STORE_BENCH_KEEP");
    if (keep && fs::exists(fs::path(keep) / "ternik.db")) {
        auto s = store::Store::open(fs::path(keep) / "ternik.db");
        if (!s) std::abort();
        mb.store = std::move(*s);
        return;
    }
    char tmpl[] = "/tmp/store_bench.XXXXXX";
    mb.dir = keep ? fs::path(keep) : fs::path(mkdtemp(tmpl));
    fs::create_directories(mb.dir);
    auto s = store::Store::open(mb.dir / "ternik.db");
    if (!s) std::abort();
    mb.store = std::move(*s);
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < mb.threads.size(); i += kBatch) {
        std::vector<Thread> batch(
            mb.threads.begin() + static_cast<std::ptrdiff_t>(i),
            mb.threads.begin() + static_cast<std::ptrdiff_t>(std::min(i + kBatch, mb.threads.size())));
        if (!run(mb.store->upsert_threads(kAcct, std::move(batch)))) std::abort();
    }
    mb.ingest_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Mailbox& mailbox() {
    static Mailbox mb = [] {
        Mailbox m;
        Generator g(42);
        m.threads = make_threads(g);
        return m;
    }();
    if (!mb.store) ingest(mb);
    return mb;
}

void BM_Ingest(benchmark::State& state) {
    static Mailbox* fresh = nullptr;
    for (auto _ : state) {
        // Built outside the timing: only the writes count.
        state.PauseTiming();
        Generator g(42);
        auto* mb = new Mailbox;
        mb->threads = make_threads(g);
        state.ResumeTiming();
        ingest(*mb);
        state.SetIterationTime(mb->ingest_seconds);
        state.counters["msgs_per_s"] = static_cast<double>(kThreads * kPerThread) / mb->ingest_seconds;
        delete fresh;
        fresh = mb;
    }
}
BENCHMARK(BM_Ingest)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ListInbox(benchmark::State& state) {
    auto& mb = mailbox();
    std::size_t n = 0;
    for (auto _ : state) {
        auto r = run(mb.store->list_threads(kAcct, LabelId("INBOX")));
        if (!r) state.SkipWithError(r.error().display().c_str());
        n = r ? r->size() : 0;
    }
    state.counters["threads"] = static_cast<double>(n);
}
BENCHMARK(BM_ListInbox)->Unit(benchmark::kMillisecond)->MinTime(1.0);

const char* const kQueries[] = {"budget", "quarterly rev", "Müller", "invoice payment", "café résumé"};

void BM_Search(benchmark::State& state) {
    auto& mb = mailbox();
    const char* q = kQueries[state.range(0)];
    state.SetLabel(q);
    std::size_t n = 0;
    for (auto _ : state) {
        auto r = run(mb.store->search(q, std::nullopt));
        if (!r) state.SkipWithError(r.error().display().c_str());
        n = r ? r->size() : 0;
    }
    state.counters["threads"] = static_cast<double>(n);
}
BENCHMARK(BM_Search)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The median over all five queries, each run many times.
void BM_SearchMedian(benchmark::State& state) {
    auto& mb = mailbox();
    std::vector<double> ms;
    for (auto _ : state) {
        for (const char* q : kQueries) {
            auto start = std::chrono::steady_clock::now();
            auto r = run(mb.store->search(q, std::nullopt));
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (!r) state.SkipWithError(r.error().display().c_str());
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
}
BENCHMARK(BM_SearchMedian)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ModifyLabels(benchmark::State& state) {
    auto& mb = mailbox();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& id = mb.threads[(i++ * 7919) % mb.threads.size()].id;
        bool add = (i / mb.threads.size()) % 2 == 0;
        auto r = run(mb.store->modify_labels_local(
            kAcct, id, add ? std::vector<LabelId>{LabelId("STARRED")} : std::vector<LabelId>{},
            add ? std::vector<LabelId>{} : std::vector<LabelId>{LabelId("STARRED")}));
        if (!r) state.SkipWithError(r.error().display().c_str());
    }
}
BENCHMARK(BM_ModifyLabels)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
