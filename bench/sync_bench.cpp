// A first sync of a 5,000-message inbox plus the full read of every thread, from the
// loopback IMAP server with its mailbox model: messages per second over the network
// and the parser.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "platform/runtime.h"
#include "provider/gmail/imap.h"
#include "provider/gmail/sync.h"
#include "support/imap_mailbox.h"
#include "support/imap_server.h"

namespace {

namespace asio = boost::asio;
using provider::gmail::ImapConn;
namespace sync = provider::gmail::sync;

constexpr int kMessages = 5000;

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
    for (auto _ : state) {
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
        auto synced = std::chrono::steady_clock::now();
        std::size_t bodies = 0;
        for (auto& t : r->threads) {
            auto full = platform::runtime::block_on(sync::fetch_thread_full(**conn, t.id));
            if (!full) {
                state.SkipWithError(full.error().display().c_str());
                return;
            }
            for (auto& m : full->messages) bodies += m.body_text ? 1 : 0;
        }
        auto done = std::chrono::steady_clock::now();
        auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
        state.counters["sync_msgs_per_s"] = kMessages / secs(start, synced);
        state.counters["read_msgs_per_s"] = double(bodies) / secs(synced, done);
        state.counters["total_msgs_per_s"] = kMessages / secs(start, done);
    }
}
BENCHMARK(BM_FirstSyncAndThreadReads)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
