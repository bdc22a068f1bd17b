// The mail provider over a network with real latency: a mailbox of 500 threads (967
// messages, about 5 MB) on the loopback IMAP server, reached through the delay relay at
// a round trip of 0, 20, 60 and 120 ms. Per round trip: the first sync until the inbox
// list (connect and backfill), opening one thread that is not cached, the bodies of all
// 500 threads in batches, and thread by thread (a sample, scaled to 500), each with the
// number of commands the server received. Then the application's body prefetcher on a
// store holding the 500 threads without their bodies: one pass over all of them
// (app_prefetch_500_s), and passes of the application's own size chained until none
// is left, as the update loop runs them (app_passes_500_s). Last, a label change of one
// thread on an open connection (a label added and the inbox taken away, one STORE each):
// label_change_ms and the commands it sends, label_change_cmds.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/reader.h"
#include "platform/runtime.h"
#include "provider/gmail/provider.h"
#include "support/delay_proxy.h"
#include "support/imap_mailbox.h"
#include "support/imap_server.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using core::types::ThreadId;

constexpr int kThreads = 500;
constexpr int kTwoMessageThreads = 467;  // 467 * 2 + 33 = 967 messages

std::string text_of(std::size_t bytes, const char* line) {
    std::string out;
    while (out.size() < bytes) out += line;
    return out;
}

struct Corpus {
    std::shared_ptr<imap_test::Mailbox> box = std::make_shared<imap_test::Mailbox>();
    std::vector<ThreadId> ids;
    std::size_t messages = 0, bytes = 0;

    Corpus() {
        const std::string plain = text_of(5200, "A line of an ordinary message body, long enough to matter.\r\n");
        const std::string half = text_of(2600, "A line of an ordinary message body, long enough to matter.\r\n");
        const std::string html = text_of(2600, "<p>A paragraph of an ordinary message, long enough.</p>\r\n");
        for (int t = 0; t < kThreads; ++t) ids.emplace_back(std::to_string(9000000 + t));
        // Oldest first, threads interleaved as mail arrives.
        for (int round = 0; round < 2; ++round) {
            for (int t = 0; t < kThreads; ++t) {
                if (round == 1 && t >= kTwoMessageThreads) continue;
                int n = int(messages);
                std::vector<std::string> labels = {"\\Inbox"};
                if (n % 5 == 4) labels = {"\\Sent"};  // replies outside the inbox
                auto m = imap_test::make_message(100000 + n, 9000000 + t, "Subject " + std::to_string(t),
                                                 "Sender <sender@example.com>", labels, n % 3 != 0, plain);
                m.internal_date = "0" + std::to_string(1 + round) + "-Jan-2024 10:" + std::to_string(10 + n % 50) +
                                  ":00 +0000";
                if (t % 4 == 0) {
                    m.bodystructure = "((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" " +
                                      std::to_string(half.size()) +
                                      " 40 NIL NIL NIL NIL)(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" " +
                                      std::to_string(html.size()) + " 40 NIL NIL NIL NIL) \"alternative\" NIL NIL NIL)";
                    m.sections = {{"1", half}, {"2", html}};
                    bytes += half.size() + html.size();
                } else {
                    bytes += plain.size();
                }
                bytes += m.header.size();
                box->add(std::move(m));
                ++messages;
            }
        }
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

std::shared_ptr<provider::gmail::GmailProvider> signed_in(const provider::Settings& s, const std::string& token) {
    core::config::AppConfig cfg;
    cfg.google_client_id = "bench-client";
    auto p = std::make_shared<provider::gmail::GmailProvider>(cfg, std::nullopt, s);
    p->tokens.access_token = token;
    p->tokens.expires_at = p->settings().now() + 3600;
    p->account = core::types::Account{core::types::AccountId("me@example.com"), "me@example.com", "Me"};
    return p;
}

double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The application's prefetcher until the store holds every body, in passes of `limit`
// threads, on a fresh store file holding `threads` without their bodies. Seconds, the
// number of passes, and the number of threads still without bodies at the end.
struct PrefetchRun {
    double seconds = 0;
    int passes = 0;
    std::int64_t left = 0;
    std::string error;
};
PrefetchRun app_prefetch(const std::shared_ptr<provider::gmail::GmailProvider>& p,
                         const std::vector<core::types::Thread>& threads, std::int64_t limit) {
    namespace rt = platform::runtime;
    PrefetchRun out;
    test_support::TempDir dir;
    auto store = store::Store::open(dir.path() / "ternik.db");
    if (!store) {
        out.error = store.error().display();
        return out;
    }
    std::vector<core::types::Thread> bare = threads;
    for (auto& t : bare)
        for (auto& m : t.messages) {
            m.body_text.reset();
            m.body_html.reset();
        }
    const auto account = p->account->id;
    if (auto w = rt::block_on(store->upsert_threads(account, bare)); !w) {
        out.error = w.error().display();
        return out;
    }
    app::MailProviders providers{{account, p}};
    auto t0 = Clock::now();
    for (;;) {
        auto c = rt::block_on(app::prefetch_bodies(*store, providers, limit));
        ++out.passes;
        if (!c.online || c.fetched == 0 || c.left == 0) break;
    }
    out.seconds = secs(t0, Clock::now());
    auto left = rt::block_on(store->count_threads_needing_bodies(account));
    out.left = left ? *left : -1;
    return out;
}

// The fake server behind a relay that delays each direction by half the round trip.
struct Relayed {
    imap_test::ImapServer server;
    imap_test::DelayProxy relay;
    provider::Settings settings;

    Relayed(std::shared_ptr<imap_test::Mailbox> box, std::chrono::milliseconds rtt)
        : server(box), relay(server.port(), imap_test::DelayOptions{.rtt = rtt}), settings(server.settings()) {
        settings.imap_port = relay.port();
        settings.command_timeout = std::chrono::seconds(120);
    }
};

void BM_SyncAndBodiesAtLatency(benchmark::State& state) {
    auto& c = corpus();
    Relayed relayed(c.box, std::chrono::milliseconds(state.range(0)));
    auto& server = relayed.server;
    const auto& settings = relayed.settings;
    namespace rt = platform::runtime;
    for (auto _ : state) {
        auto p = signed_in(settings, c.box->token);
        auto lines = [&] { return double(server.lines().size()); };

        // First sync: connect, log in, backfill.
        double l0 = lines();
        auto t0 = Clock::now();
        auto synced = rt::block_on(p->sync(std::nullopt));
        auto t1 = Clock::now();
        if (!synced) {
            state.SkipWithError(synced.error().display().c_str());
            return;
        }
        state.counters["sync_s"] = secs(t0, t1);
        state.counters["sync_cmds"] = lines() - l0;

        // One thread, not cached, on the open connection.
        l0 = lines();
        t0 = Clock::now();
        auto one = rt::block_on(p->get_thread(c.ids[kThreads / 2]));
        t1 = Clock::now();
        if (!one) {
            state.SkipWithError(one.error().display().c_str());
            return;
        }
        state.counters["open_one_ms"] = secs(t0, t1) * 1000;
        state.counters["open_one_cmds"] = lines() - l0;

#ifndef SYNC_LATENCY_BENCH_ONE_BY_ONE_ONLY
        // Every thread's bodies, in batches.
        l0 = lines();
        t0 = Clock::now();
        auto all = rt::block_on(p->get_threads(c.ids));
        t1 = Clock::now();
        if (!all) {
            state.SkipWithError(all.error().display().c_str());
            return;
        }
        std::size_t bodies = 0;
        for (auto& t : *all)
            if (t)
                for (auto& m : t->messages) bodies += m.body_text ? 1 : 0;
        state.counters["batch_s"] = secs(t0, t1);
        state.counters["batch_cmds"] = lines() - l0;
        state.counters["batch_bodies"] = double(bodies);

        // The application's prefetcher over the same threads.
        std::vector<core::types::Thread> fetched;
        for (auto& t : *all)
            if (t) fetched.push_back(*t);
        for (auto [name, limit] : {std::pair{"app_prefetch_500", std::int64_t{kThreads}},
                                   std::pair{"app_passes_500", app::kBodyPrefetchLimit}}) {
            l0 = lines();
            auto r = app_prefetch(p, fetched, limit);
            if (!r.error.empty() || r.left != 0) {
                state.SkipWithError((std::string(name) + ": " + r.error + " left " + std::to_string(r.left)).c_str());
                return;
            }
            state.counters[std::string(name) + "_s"] = r.seconds;
            state.counters[std::string(name) + "_cmds"] = lines() - l0;
            state.counters[std::string(name) + "_passes"] = double(r.passes);
        }
#endif

        // Thread by thread: all of them without latency, a sample otherwise.
        const int sample = state.range(0) == 0 ? kThreads : 20;
        l0 = lines();
        t0 = Clock::now();
        for (int i = 0; i < sample; ++i) {
            auto t = rt::block_on(p->get_thread(c.ids[std::size_t(i * (kThreads / sample))]));
            if (!t) {
                state.SkipWithError(t.error().display().c_str());
                return;
            }
        }
        t1 = Clock::now();
        state.counters["single_500_s"] = secs(t0, t1) / sample * kThreads;
        state.counters["single_cmds_per_thread"] = (lines() - l0) / sample;
    }
    state.counters["messages"] = double(c.messages);
    state.counters["mbytes"] = double(c.bytes) / 1e6;
}
BENCHMARK(BM_SyncAndBodiesAtLatency)
    ->Arg(0)
    ->Arg(20)
    ->Arg(60)
    ->Arg(120)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_LabelChangeAtLatency(benchmark::State& state) {
    auto& c = corpus();
    Relayed relayed(c.box, std::chrono::milliseconds(state.range(0)));
    auto& server = relayed.server;
    const auto& settings = relayed.settings;
    namespace rt = platform::runtime;
    auto p = signed_in(settings, c.box->token);
    // The connection is open and the folder selected before the first change.
    if (auto warm = rt::block_on(p->list_threads(std::nullopt, 1)); !warm) {
        state.SkipWithError(warm.error().display().c_str());
        return;
    }
    const core::types::LabelId label("Work"), inbox("INBOX");
    bool archived = false;
    double cmds = 0, seconds = 0, changes = 0;
    for (auto _ : state) {
        // Back and forth, so every change adds and takes away one label each.
        std::vector<core::types::LabelId> add{archived ? inbox : label}, remove{archived ? label : inbox};
        const double l0 = double(server.lines().size());
        auto t0 = Clock::now();
        auto r = rt::block_on(p->modify_labels(c.ids[7], add, remove));
        seconds += secs(t0, Clock::now());
        if (!r) {
            state.SkipWithError(r.error().display().c_str());
            return;
        }
        cmds += double(server.lines().size()) - l0;
        ++changes;
        archived = !archived;
    }
    state.counters["label_change_ms"] = seconds / changes * 1000;
    state.counters["label_change_cmds"] = cmds / changes;
}
BENCHMARK(BM_LabelChangeAtLatency)->Arg(0)->Arg(60)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
