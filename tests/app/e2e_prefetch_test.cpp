// The body prefetcher against the loopback IMAP server: an inbox synced into a store
// file without its bodies, then one prefetch pass over many threads. The server's
// transcript shows how many commands the pass cost; the store shows what was written.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/reader.h"
#include "app/sync.h"
#include "core/log.h"
#include "provider/gmail/provider.h"
#include "store/store.h"
#include "support/imap_mailbox.h"
#include "support/imap_server.h"
#include "support/temp_dir.h"

namespace {

using core::types::AccountId;
using core::types::LabelId;
using core::types::ThreadId;
using imap_test::run;

constexpr const char* kEmail = "me@example.com";
constexpr int kThreads = 40;
constexpr std::uint64_t kFirstThread = 9000000;

std::uint64_t thread_number(int t) { return kFirstThread + std::uint64_t(t); }

// The mailbox, except that every command naming one thread is refused, as a server
// does with a message it cannot serve: whether it is asked for alone or with others.
class Refusing : public imap_test::Responder {
public:
    Refusing(std::shared_ptr<imap_test::Mailbox> box, std::string refused) : box_(std::move(box)), refused_(refused) {}
    imap_test::Reply on_connect() override { return box_->on_connect(); }
    imap_test::Reply on_line(const std::string& line) override {
        if (!refused_.empty() && line.find("X-GM-THRID " + refused_) != std::string::npos)
            return {imap_test::fill_tag("$ NO [UNAVAILABLE] Message temporarily unavailable\r\n", imap_test::tag_of(line))};
        return box_->on_line(line);
    }

private:
    std::shared_ptr<imap_test::Mailbox> box_;
    std::string refused_;
};

struct PrefetchOverImap : ::testing::Test {
    test_support::TempDir dir;
    std::shared_ptr<imap_test::Mailbox> box = std::make_shared<imap_test::Mailbox>();
    std::shared_ptr<Refusing> responder;
    std::unique_ptr<imap_test::ImapServer> imap;
    std::shared_ptr<provider::gmail::GmailProvider> provider;
    std::optional<store::Store> db;
    AccountId account{kEmail};

    // Inbox threads, every third with a reply; the first one unread.
    void start(std::string refused = "") {
        std::uint64_t msgid = 100;
        for (int t = 0; t < kThreads; ++t)
            for (int n = 0; n < (t % 3 == 0 ? 2 : 1); ++n)
                box->add(imap_test::make_message(msgid++, thread_number(t), "Subject " + std::to_string(t),
                                                 "Ann <ann@example.com>", {"\\Inbox"}, t != 0,
                                                 "Body of " + std::to_string(t) + "\r\n"));
        responder = std::make_shared<Refusing>(box, std::move(refused));
        imap = std::make_unique<imap_test::ImapServer>(responder);
        core::config::AppConfig cfg;
        cfg.google_client_id = "test-client";
        provider = std::make_shared<provider::gmail::GmailProvider>(cfg, std::nullopt, imap->settings());
        provider->tokens.access_token = box->token;
        provider->tokens.expires_at = provider->settings().now() + 3600;
        provider->account = core::types::Account{account, kEmail, "Me"};

        auto opened = store::Store::open(dir.path() / "ternik.db");
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        db = std::move(*opened);
        auto synced = run(app::run_provider_sync(*db, provider, account, [] { return std::int64_t{1'700'000'000}; }));
        ASSERT_TRUE(synced.has_value()) << synced.error().display();
        ASSERT_EQ(left(), kThreads);
    }

    std::int64_t left() {
        auto n = run(db->count_threads_needing_bodies(account));
        return n ? *n : -1;
    }

    std::optional<std::string> body_of(int t) {
        auto stored = run(db->get_thread(account, ThreadId(std::to_string(thread_number(t)))));
        if (!stored || !*stored || (*stored)->messages.empty()) return std::nullopt;
        return (*stored)->messages.front().body_text;
    }

    app::PrefetchCounts prefetch(std::int64_t limit) {
        return run(app::prefetch_bodies(*db, app::MailProviders{{account, provider}}, limit));
    }

    std::size_t fetches_since(std::size_t from) const {
        auto all = imap->commands();
        return std::size_t(std::count_if(all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end(),
                                         [](const std::string& c) { return c.rfind("UID FETCH", 0) == 0; }));
    }
};

// One pass over every thread costs a few commands, not some per thread; each body is
// written, and a change still queued here stays on top of the server's copy.
TEST_F(PrefetchOverImap, ManyThreadsComeInAFewCommandsWithQueuedChangesKept) {
    start();
    const ThreadId first(std::to_string(thread_number(0)));
    ASSERT_TRUE(run(db->modify_labels_local(account, first, {}, {LabelId("UNREAD")})).has_value());
    ASSERT_TRUE(
        run(db->enqueue_outbox(account, store::outbox::ModifyLabels{first, {}, {LabelId("UNREAD")}}, 1'700'000'000))
            .has_value());

    const std::size_t mark = imap->commands().size();
    const auto counts = prefetch(kThreads);
    EXPECT_EQ(counts.fetched, std::uint64_t(kThreads));
    EXPECT_EQ(counts.left, 0u);
    EXPECT_TRUE(counts.online);
    EXPECT_LE(fetches_since(mark), 3u) << "a pass of " << kThreads << " threads";
    EXPECT_EQ(left(), 0);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(body_of(t), "Body of " + std::to_string(t) + "\r\n") << t;
    auto stored = run(db->get_thread(account, first));
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->messages.size(), 2u);
    EXPECT_FALSE((*stored)->unread) << "the queued mark-read stays";
}

// A thread the server refuses is skipped, and logged; the rest of the pass is written,
// and the next pass asks only for that thread.
TEST_F(PrefetchOverImap, AThreadTheServerRefusesIsSkippedAndTheOthersWritten) {
    const int refused = 17;
    start(std::to_string(thread_number(refused)));
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    core::log::sinks()->add_sink(sink);
    const auto counts = prefetch(kThreads);
    core::log::sinks()->remove_sink(sink);

    EXPECT_EQ(counts.fetched, std::uint64_t(kThreads - 1));
    EXPECT_EQ(counts.left, 1u);
    EXPECT_TRUE(counts.online);
    for (int t = 0; t < kThreads; ++t) {
        if (t == refused) {
            EXPECT_EQ(body_of(t), std::nullopt);
        } else {
            EXPECT_EQ(body_of(t), "Body of " + std::to_string(t) + "\r\n") << t;
        }
    }
    const std::string log = captured.str();
    EXPECT_NE(log.find("prefetch of thread " + std::to_string(thread_number(refused)) + " failed: "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("prefetch of thread"), log.rfind("prefetch of thread")) << "one thread logged: " << log;

    const std::size_t mark = imap->commands().size();
    const auto again = prefetch(kThreads);
    EXPECT_EQ(again.fetched, 0u);
    EXPECT_EQ(again.left, 1u);
    const auto commands = imap->commands();
    for (auto c = commands.begin() + std::ptrdiff_t(mark); c != commands.end(); ++c)
        if (c->find("X-GM-THRID") != std::string::npos) {
            EXPECT_EQ(*c, "UID SEARCH X-GM-THRID " + std::to_string(thread_number(refused)));
        }
}

}  // namespace
