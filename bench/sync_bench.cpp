// A first sync of a 5,000-message inbox plus the full read of every thread, from the
// loopback IMAP server with its mailbox model, into a store file: messages per second,
// with the time split between network and parsing, and the store.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/runtime.h"
#include "provider/gmail/imap.h"
#include "provider/gmail/sync.h"
#include "store/store.h"
#include "support/imap_mailbox.h"
#include "support/imap_server.h"

namespace {

namespace asio = boost::asio;
using provider::gmail::ImapConn;
namespace sync = provider::gmail::sync;

// Measures one sync pipeline end to end: a generated mailbox is served on loopback, backfilled
// into a store, and then each returned thread is fetched in full and saved again. Every store
// write goes through one timed lambda, so whatever remains of the total counts as network and
// parsing. Connecting happens before the clock starts.
constexpr int kMessages = 5000;

// Consecutive messages share a thread id through i / 2: messages 0 and 1 get 5000, 2 and 3 get
// 5001, giving 2500 threads of two. Each body is 30 lines of 60 bytes, 1800 bytes in all.
std::shared_ptr<imap_test::Mailbox> make_mailbox() {
    auto box = std::make_shared<imap_test::Mailbox>();
    std::string body;
    for (int i = 0; i < 30; ++i) body += "A line of an ordinary message body, long enough to matter.\r\n";
    for (int i = 0; i < kMessages; ++i) {
        auto m = imap_test::make_message(100000 + i, 5000 + i / 2, "Subject " + std::to_string(i),
                                         "Sender <sender@example.com>", {"\\Inbox", "Work"}, i % 3 != 0, body);
        box->add(std::move(m));
    }
    return box;
}

void BM_FirstSyncAndThreadReads(benchmark::State& state) {
    auto box = make_mailbox();
    imap_test::ImapServer server(box);
    auto settings = server.settings();
    settings.command_timeout = std::chrono::seconds(60);
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // string literal.
    char dir_template[] = "/tmp/ternik-sync-bench-XXXXXX";
    if (!mkdtemp(dir_template)) {
        state.SkipWithError("mkdtemp");
        return;
    }
    std::filesystem::path dir = dir_template;
    const core::types::AccountId account("me@example.com");
    for (auto _ : state) {
        auto store = store::Store::open(dir / "ternik.db");
        if (!store) {
            state.SkipWithError(store.error().display().c_str());
            return;
        }
        using Clock = std::chrono::steady_clock;
        Clock::duration in_store{};
        // The argument is built before t0, so copying or moving threads into it is not counted as
        // store time.
        auto save = [&](std::vector<core::types::Thread> threads) {
            auto t0 = Clock::now();
            auto saved = platform::runtime::block_on(store->upsert_threads(account, std::move(threads)));
            in_store += Clock::now() - t0;
            return saved.has_value();
        };
        auto conn = platform::runtime::block_on(ImapConn::connect(settings, "me@example.com", box->token));
        if (!conn) {
            state.SkipWithError(conn.error().display().c_str());
            return;
        }
        std::set<std::uint64_t> inbox;
        auto start = std::chrono::steady_clock::now();
        auto r = platform::runtime::block_on(sync::backfill(**conn, kMessages, inbox));
        if (!r) {
            state.SkipWithError(r.error().display().c_str());
            return;
        }
        // Passed as a copy, because the loop below still needs the thread ids.
        if (!save(r->threads)) {
            state.SkipWithError("upsert failed");
            return;
        }
        // Taken after the first save, so sync_msgs_per_s includes that store write.
        auto synced = std::chrono::steady_clock::now();
        std::size_t bodies = 0;
        for (auto& t : r->threads) {
            auto full = platform::runtime::block_on(sync::fetch_thread_full(**conn, t.id));
            if (!full) {
                state.SkipWithError(full.error().display().c_str());
                return;
            }
            // Counted before full is moved from below.
            for (auto& m : full->messages) bodies += m.body_text ? 1 : 0;
            std::vector<core::types::Thread> one;
            one.push_back(std::move(*full));
            if (!save(std::move(one))) {
                state.SkipWithError("upsert failed");
                return;
            }
        }
        auto done = std::chrono::steady_clock::now();
        auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
        double total = secs(start, done);
        double store_s = std::chrono::duration<double>(in_store).count();
        state.counters["sync_msgs_per_s"] = kMessages / secs(start, synced);
        state.counters["bodies_read"] = double(bodies);
        state.counters["total_msgs_per_s"] = kMessages / total;
        // With a total of 10 s and 4 s in the store, this reports 6 s.
        state.counters["network_parse_s"] = total - store_s;
        state.counters["store_s"] = store_s;
    }
    std::error_code ec;
    // The store is local to the loop body, so it is already destroyed here; the error_code
    // overload reports failure without throwing.
    std::filesystem::remove_all(dir, ec);
}
// One iteration keeps it a first sync, since a second would reopen the filled ternik.db.
BENCHMARK(BM_FirstSyncAndThreadReads)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
