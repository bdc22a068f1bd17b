// The outbox drain and sending, through the update loop on a store file: the back-off,
// which failures are worth another try, the order of an account's rows, passes that
// chain while they make progress, and messages sent through the real mail provider to
// the loopback SMTP server, where exactly one copy must arrive whatever fails.

#include "app/outbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <variant>

#include <unistd.h>

#include "provider/gmail/auth.h"
#include "provider/gmail/provider.h"
#include "provider/support/identity_fake.h"
#include "store/outbox.h"
#include "support/gated_mail.h"
#include "support/mail_fixture.h"
#include "support/smtp_server.h"

namespace {

namespace m = app::message;
using app_test::MailApp;
using app_test::make_thread;
using app_test::only;
using app_test::ServerModel;
using core::AppError;
using core::types::AccountId;
using core::types::LabelId;
using core::types::Thread;
using core::types::ThreadId;
using store::outbox::ModifyLabels;
using Calls = std::vector<std::string>;

template <class T>
T wait(boost::asio::awaitable<T> a) {
    return platform::runtime::block_on(std::move(a));
}

void exec(store::Store& s, const std::string& sql) {
    auto r = wait(s.with_conn([sql](store::db::Connection& c) { return c.exec(sql); }));
    ASSERT_TRUE(r) << r.error().display();
}

// One outbox row as stored.
struct Row {
    std::int64_t attempts = 0;
    std::int64_t next_attempt_at = 0;
    std::string last_error;
};
std::optional<Row> row(store::Store& s, std::int64_t id) {
    auto r = wait(s.with_conn([id](store::db::Connection& c) -> core::Result<std::optional<Row>> {
        CORE_TRY(st, c.prepare("SELECT attempts, next_attempt_at, COALESCE(last_error, '') FROM outbox WHERE id = ?1"));
        CORE_TRY_VOID(st.bind_int(1, id));
        CORE_TRY(more, st.step());
        if (!more) return std::optional<Row>();
        CORE_TRY(attempts, st.int64(0));
        CORE_TRY(next, st.int64(1));
        CORE_TRY(error, st.text(2));
        return std::optional<Row>(Row{attempts, next, std::move(error)});
    }));
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::nullopt;
}

ModifyLabels archive(const std::string& thread) { return ModifyLabels{ThreadId(thread), {}, {LabelId("INBOX")}}; }

std::int64_t enqueue(MailApp& f, const AccountId& account, store::outbox::OutboxOp op) {
    return wait(f.app.store.enqueue_outbox(account, std::move(op), f.clock)).value();
}

// The passes one drain ran (a pass chains the next through update).
std::vector<m::OutboxDrained> passes(MailApp& f) {
    return only<m::OutboxDrained>(f.settle(f.app.maybe_drain()));
}

std::tuple<std::uint64_t, std::uint64_t, bool> totals(const m::OutboxDrained& d) {
    return {d.remaining, d.processed, d.online};
}

// Fails the calls on one thread with `error`; the rest succeed.
void fail_thread(ServerModel& mail, const std::string& thread, AppError error) {
    mail.fail = [thread, error](const std::string& call) -> std::optional<AppError> {
        if (call == "modify " + thread) return error;
        return std::nullopt;
    };
}

TEST(Drain, BackOffDoublesFromTwoSecondsUpToFiveMinutes) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{
        {0, 2}, {1, 4}, {2, 8}, {3, 16}, {4, 32}, {5, 64}, {6, 128}, {7, 256}, {8, 300}, {9, 300}, {11, 300}, {40, 300},
    };
    MailApp f;
    fail_thread(*f.mail, "t1", AppError::network("connection reset"));
    const std::int64_t id = enqueue(f, f.account, archive("t1"));
    for (const auto& [attempts, delay] : cases) {
        SCOPED_TRACE(attempts);
        exec(f.app.store, fmt::format("UPDATE outbox SET attempts = {}, next_attempt_at = 0", attempts));
        const auto ran = passes(f);
        ASSERT_EQ(ran.size(), 1u);
        EXPECT_EQ(totals(ran[0]), std::make_tuple(1u, 0u, false));
        const auto stored = row(f.app.store, id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->attempts, attempts + 1);
        EXPECT_EQ(stored->next_attempt_at, f.clock + delay);
        EXPECT_EQ(stored->last_error, AppError::network("connection reset").display());
    }
}

TEST(Drain, NetworkAndAuthorisationFailuresWaitOthersDropTheRow) {
    struct Case {
        AppError error;
        bool transient;
    };
    const std::vector<Case> cases{
        {AppError::network("timed out"), true},        {AppError::auth("token revoked"), true},
        {AppError::provider("no such thread"), false}, {AppError::database("locked"), false},
        {AppError::parse("bad reply"), false},         {AppError::io("disk"), false},
        {AppError::config("no host"), false},          {AppError::other("odd"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.display());
        MailApp f;
        f.seed({make_thread(f.account.value, "t1", {"INBOX"}), make_thread(f.account.value, "t2", {"INBOX"})});
        fail_thread(*f.mail, "t1", c.error);
        const std::int64_t first = enqueue(f, f.account, archive("t1"));
        enqueue(f, f.account, archive("t2"));
        const auto ran = passes(f);
        ASSERT_EQ(ran.size(), 1u);
        EXPECT_EQ(f.app.online, !c.transient);
        EXPECT_FALSE(f.app.runs.draining());
        if (c.transient) {
            // The pass stops at the failed row; the next row waits behind it.
            EXPECT_EQ(totals(ran[0]), std::make_tuple(2u, 0u, false));
            EXPECT_EQ(f.mail->calls(), Calls{"modify t1 -INBOX"});
            EXPECT_EQ(f.app.queued_count, 2u);
            ASSERT_TRUE(row(f.app.store, first));
            EXPECT_EQ(row(f.app.store, first)->attempts, 1);
        } else {
            EXPECT_EQ(totals(ran[0]), std::make_tuple(0u, 2u, true));
            EXPECT_EQ(f.mail->calls(), (Calls{"modify t1 -INBOX", "modify t2 -INBOX"}));
            EXPECT_EQ(f.app.queued_count, 0u);
            EXPECT_EQ(f.queued(), 0);
        }
    }
}

TEST(Drain, RowsOfAnAccountWithoutProviderAndUndecodableRowsDoNotHoldTheQueue) {
    MailApp f;
    const AccountId gone("gone@example.com");
    enqueue(f, gone, archive("g1"));
    exec(f.app.store,
         "INSERT INTO outbox (account_id, kind, thread_id, payload_json, created_at, attempts, next_attempt_at) "
         "VALUES ('me@example.com', 'modify_labels', 't0', '{\"Rename\":{}}', 0, 0, 0)");
    enqueue(f, f.account, archive("t1"));

    const auto ran = passes(f);
    ASSERT_EQ(ran.size(), 1u);
    // The removed account's row goes without a call; the unreadable one is set aside
    // and no longer counted; the good row behind both is sent.
    EXPECT_EQ(totals(ran[0]), std::make_tuple(0u, 2u, true));
    EXPECT_EQ(f.mail->calls(), Calls{"modify t1 -INBOX"});
    const auto aside = row(f.app.store, 2);
    ASSERT_TRUE(aside);
    EXPECT_EQ(aside->last_error.rfind("undecodable payload", 0), 0u) << aside->last_error;
    EXPECT_FALSE(row(f.app.store, 1));

    // It stays aside: later passes neither retry it nor count it.
    f.clock += 3600;
    const auto later = passes(f);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(totals(later[0]), std::make_tuple(0u, 0u, true));
    EXPECT_EQ(f.mail->calls().size(), 1u);
}

TEST(Drain, PassesChainOnlyWhileTheyMakeProgressOnline) {
    struct Case {
        const char* name;
        int rows;
        std::function<void(MailApp&)> setup;
        std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> passes;
    };
    const std::vector<Case> cases{
        {"empty outbox", 0, nullptr, {{0, 0, true}}},
        {"fifty a pass, then the rest", 52, nullptr, {{2, 50, true}, {0, 2, true}}},
        {"progress then offline",
         2,
         [](MailApp& f) { fail_thread(*f.mail, "t1", AppError::network("down")); },
         {{1, 1, false}}},
        {"rows left but none due",
         1,
         [](MailApp& f) { exec(f.app.store, "UPDATE outbox SET next_attempt_at = 1900000000"); },
         {{1, 0, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailApp f;
        for (int i = 0; i < c.rows; ++i) enqueue(f, f.account, archive("t" + std::to_string(i)));
        if (c.setup) c.setup(f);
        std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> got;
        for (const auto& d : passes(f)) got.push_back(totals(d));
        EXPECT_EQ(got, c.passes);
        if (c.rows == 52) {
            // Oldest first across both passes.
            const auto calls = f.mail->calls();
            ASSERT_EQ(calls.size(), 52u);
            for (int i = 0; i < 52; ++i) EXPECT_EQ(calls[i], fmt::format("modify t{} -INBOX", i));
        }
    }
}

TEST(Drain, AnAccountsRowsGoInTheOrderQueuedAfterARetry) {
    MailApp f;
    f.seed({make_thread(f.account.value, "t1", {"INBOX", "STARRED"})});
    bool down = true;
    f.mail->fail = [&down](const std::string&) -> std::optional<AppError> {
        if (down) return AppError::network("down");
        return std::nullopt;
    };
    // Unstar, then star again: the server must end starred.
    enqueue(f, f.account, ModifyLabels{ThreadId("t1"), {}, {LabelId("STARRED")}});
    enqueue(f, f.account, ModifyLabels{ThreadId("t1"), {LabelId("STARRED")}, {}});
    passes(f);
    EXPECT_EQ(f.mail->calls(), Calls{"modify t1 -STARRED"});

    // The later row is due but waits behind the earlier one's retry.
    down = false;
    f.clock += 1;
    const auto waiting = passes(f);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(totals(waiting[0]), std::make_tuple(2u, 0u, true));
    EXPECT_EQ(f.mail->calls().size(), 1u);

    f.clock += 1;
    passes(f);
    EXPECT_EQ(f.mail->calls(), (Calls{"modify t1 -STARRED", "modify t1 -STARRED", "modify t1 +STARRED"}));
    EXPECT_EQ(f.mail->labels_of("t1"), (std::vector<std::string>{"INBOX", "STARRED"}));
    EXPECT_EQ(f.queued(), 0);
}

TEST(Drain, AnOfflineAccountDoesNotStallAnother) {
    MailApp f;
    const AccountId other("you@example.com");
    auto other_mail = std::make_shared<ServerModel>();
    f.app.mail_providers[other] = other_mail;
    f.app.runs.signed_in(other);
    f.mail->fail = [](const std::string&) -> std::optional<AppError> { return AppError::network("unreachable"); };
    enqueue(f, f.account, archive("a1"));
    enqueue(f, other, archive("b1"));
    enqueue(f, f.account, archive("a2"));
    enqueue(f, other, archive("b2"));

    // One lane per account: the offline one stops at its first row, the other sends both.
    const auto ran = passes(f);
    std::uint64_t processed = 0;
    for (const auto& d : ran) processed += d.processed;
    EXPECT_EQ(processed, 2u);
    EXPECT_EQ(f.mail->calls(), Calls{"modify a1 -INBOX"});
    EXPECT_EQ(other_mail->calls(), (Calls{"modify b1 -INBOX", "modify b2 -INBOX"}));
    EXPECT_FALSE(f.app.online);
    EXPECT_EQ(f.app.queued_count, 2u);
}

TEST(Placeholder, ShowsTheMessageUnderOutboxUntilSent) {
    struct Case {
        const char* name;
        std::string body;
        std::string snippet;
    };
    const std::string long_line = std::string(139, 'a') + "\xc3\xa9" + std::string(60, 'b');  // é is one character
    const std::vector<Case> cases{
        {"the first line that is not blank", " \r\n\t\r\n  Hello there\r\nsecond", "  Hello there"},
        {"only blank lines", "\n   \n\r\n", ""},
        {"a long line is cut at 140 characters", long_line, std::string(139, 'a') + "\xc3\xa9"},
    };
    const std::vector<core::types::Account> accounts{{AccountId("me@example.com"), "me@example.com", "Me"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::draft::Draft d;
        d.to = {" ann@example.com ", "Bob <bob@example.com>"};
        d.cc = {"cat@example.com"};
        d.subject = "Plans";
        d.body = c.body;
        const auto t =
            app::App::outbox_placeholder(accounts, AccountId("me@example.com"), "outbox:5", d, 1'700'000'000);
        EXPECT_EQ(t.id, ThreadId("outbox:5"));
        EXPECT_EQ(t.snippet, c.snippet);
        EXPECT_EQ(t.label_ids, std::vector<LabelId>{LabelId("OUTBOX")});
        ASSERT_EQ(t.participants.size(), 2u);
        EXPECT_EQ(t.participants[0].email, "ann@example.com");
        ASSERT_EQ(t.messages.size(), 1u);
        const auto& msg = t.messages[0];
        EXPECT_EQ(msg.id.value, "outbox:5:0");
        EXPECT_EQ(msg.from.email, "me@example.com");
        EXPECT_EQ(msg.from.name, "Me");
        EXPECT_EQ(msg.body_text, c.body);
        EXPECT_EQ(msg.cc.size(), 1u);
    }
    // Sent from an account no longer listed: an empty sender.
    const auto orphan = app::App::outbox_placeholder(accounts, AccountId("gone@example.com"), "outbox:6", {}, 0);
    EXPECT_EQ(orphan.messages.at(0).from, core::types::Address{});
}

// A server that takes the connection and the login and then, after the first
// `answered` label changes, holds each one before it reaches the server until the test
// lets it.
class StalledMail : public ServerModel {
public:
    app_test::Gate gate;
    int answered = 0;
    boost::asio::awaitable<core::Result<void>> modify_labels(ThreadId thread, std::vector<LabelId> add,
                                                             std::vector<LabelId> remove) override {
        if (answered-- <= 0) {
            auto body = [this]() -> core::Result<void> {
                gate.pass();
                return {};
            };
            (void)co_await platform::runtime::spawn_blocking(std::move(body));
        }
        co_return co_await ServerModel::modify_labels(std::move(thread), std::move(add), std::move(remove));
    }
};

TEST(Drain, AStalledAccountHoldsBackOnlyItsOwnLane) {
    MailApp f;
    auto stalled = std::make_shared<StalledMail>();
    f.app.mail_providers[f.account] = stalled;
    enqueue(f, f.account, archive("a1"));
    auto a_lane = std::async(std::launch::async, [task = f.app.maybe_drain()] { return app_test::run(task); });
    ASSERT_TRUE(stalled->gate.wait_for_arrival());
    ASSERT_TRUE(f.app.runs.draining());
    // A second pass of the stalled account does not start beside the first.
    EXPECT_TRUE(f.app.maybe_drain().is_none());

    // Another account signs in meanwhile: its change goes out while the first still
    // waits on its server.
    const AccountId other("you@example.com");
    auto other_mail = std::make_shared<ServerModel>();
    f.app.mail_providers[other] = other_mail;
    f.app.runs.signed_in(other);
    enqueue(f, other, archive("b1"));
    const auto b_ran = only<m::OutboxDrained>(f.settle(f.app.maybe_drain()));
    EXPECT_EQ(other_mail->calls(), Calls{"modify b1 -INBOX"});
    ASSERT_FALSE(b_ran.empty());
    for (const auto& d : b_ran) EXPECT_EQ(d.account, other);
    EXPECT_TRUE(f.app.runs.draining());

    stalled->gate.open();
    for (auto& msg : a_lane.get()) (void)f.app.update(std::move(msg));
    EXPECT_FALSE(f.app.runs.draining());
    EXPECT_EQ(f.queued(), 0);
    EXPECT_EQ(f.app.queued_count, 0u);
}

// Signing out aborts the account's lane: a row held before it reached the server, and
// the rows after one that went out, never reach it, and what the lane leaves goes with
// the account.
TEST(Drain, ALaneOfASignedOutAccountSendsNothingMoreAndLeavesNothingBehind) {
    struct Case {
        const char* what;
        int answered;  // label changes the server takes before it holds the next one
        Calls calls;   // what reached the server
    };
    const Case cases[] = {
        {"held in its first row", 0, {}},
        {"held before its second row", 1, {"modify t1 -INBOX"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MailApp f;
        auto stalled = std::make_shared<StalledMail>();
        stalled->answered = c.answered;
        f.app.mail_providers[f.account] = stalled;
        f.seed({make_thread(f.account.value, "t1", {"INBOX"}), make_thread(f.account.value, "t2", {"INBOX"})});
        enqueue(f, f.account, archive("t1"));
        enqueue(f, f.account, archive("t2"));
        auto lane = std::async(std::launch::async, [task = f.app.maybe_drain()] { return app_test::run(task); });
        ASSERT_TRUE(stalled->gate.wait_for_arrival());
        f.settle(f.app.update(m::SignOutClicked{f.account}));
        stalled->gate.open();
        const auto ran = lane.get();
        EXPECT_EQ(stalled->calls(), c.calls);
        // The lane reports nothing for the account: it ends as an aborted task.
        EXPECT_TRUE(only<m::OutboxDrained>(ran).empty());
        EXPECT_EQ(only<m::AccountTaskAborted>(ran).size(), 1u);
        f.app.online = false;
        f.app.queued_count = 7;
        for (auto msg : ran) f.settle(f.app.update(std::move(msg)));
        EXPECT_FALSE(f.app.online);
        EXPECT_EQ(f.app.queued_count, 7u);
        EXPECT_FALSE(f.app.runs.draining());
        EXPECT_FALSE(f.stored("t1"));
        EXPECT_FALSE(f.stored("t2"));
        EXPECT_EQ(f.queued(), 0);
    }
}

TEST(Drain, AMessageTrashedBeforeItWentOutIsNotSent) {
    MailApp f;
    f.app.active_account = f.account;
    (void)f.app.start_compose();
    f.app.compose.to = "ann@example.com";
    f.app.compose.subject = "Oops";
    f.mail->fail = [](const std::string&) -> std::optional<AppError> { return AppError::network("offline"); };
    f.settle(f.app.update(m::ComposeSubmitted{}));
    ASSERT_EQ(f.queued(), 1);
    f.mail->fail = nullptr;

    f.settle(f.app.go_to_label("OUTBOX", "Outbox"));
    ASSERT_EQ(f.app.threads.size(), 1u);
    f.settle(f.app.update(m::TrashRequested{}));
    f.clock += 2;
    f.drain();
    EXPECT_TRUE(f.mail->sent().empty());
    EXPECT_EQ(f.queued(), 0);
    EXPECT_EQ(f.mail->calls(), Calls{"send Oops"});  // the attempt while offline only
}

// A pass that performed nothing says nothing about the server: an account offline
// stays offline whether its row waits for its retry or another program holds it.
TEST(Drain, APassThatSentNothingLeavesAnOfflineAccountOffline) {
    for (bool claimed_elsewhere : {false, true}) {
        SCOPED_TRACE(claimed_elsewhere ? "the row is another program's" : "no row due");
        MailApp f;
        f.mail->fail = [](const std::string&) -> std::optional<AppError> { return AppError::network("unreachable"); };
        const std::int64_t id = enqueue(f, f.account, archive("a1"));
        passes(f);
        ASSERT_FALSE(f.app.online);
        f.mail->fail = nullptr;
        if (claimed_elsewhere) {
            f.clock += 600;
            exec(f.app.store, fmt::format("UPDATE outbox SET claimed_by = 'another', claimed_until = {} WHERE id = {}",
                                          f.clock + 600, id));
        }
        const auto ran = passes(f);
        ASSERT_EQ(ran.size(), 1u);
        EXPECT_EQ(ran[0].processed, 0u);
        EXPECT_FALSE(f.app.online);
        EXPECT_EQ(f.mail->calls(), Calls{"modify a1 -INBOX"});
    }
}

// ---- sending ---------------------------------------------------------------------------

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The App of MailApp with the real mail provider, sending to the loopback SMTP server.
struct Sending {
    explicit Sending(test_support::smtp::Server::Options options = {}) : smtp(with_token(std::move(options))) {
        auto s = idp.settings(f.dir.path() / "tokens");
        s.imap_host = "127.0.0.1";
        s.imap_port = 1;  // nothing here reads mail
        s.smtp_host = "127.0.0.1";
        s.smtp_port = smtp.port();
        s.ca_file = (f.dir.path() / "ca.pem").string();
        std::ofstream(s.ca_file, std::ios::binary) << read_file(smtp.ca_file());
        provider::gmail::auth::Tokens tokens;
        tokens.access_token = kToken;
        tokens.expires_at = s.now() + 10 * 365 * 24 * 3600;
        EXPECT_TRUE(provider::gmail::auth::store_tokens(f.account.value, tokens, s));
        cfg.google_client_id = idp.client_id;
        settings = s;
        idp.email = f.account.value;
        idp.add_access_token(kToken);
        f.app.mail_providers[f.account] = signed_in();
        f.app.active_account = f.account;
    }

    // A provider signed in, as the account's start-up does before anything is sent.
    std::shared_ptr<provider::gmail::GmailProvider> signed_in() {
        auto gmail = std::make_shared<provider::gmail::GmailProvider>(cfg, f.account.value, settings);
        auto r = wait(gmail->authenticate());
        EXPECT_TRUE(r) << r.error().display();
        return gmail;
    }

    // A second program on the same data directory (or the store file `db`), with its own
    // provider and clock.
    std::unique_ptr<app::App> another_program(std::function<std::int64_t()> clock,
                                              std::optional<std::filesystem::path> db = std::nullopt) {
        auto other = std::make_unique<app::App>(store::Store::open(db.value_or(f.dir.path() / "mail.db")).value());
        other->settings.clock = std::move(clock);
        other->accounts = f.app.accounts;
        other->active_account = f.account;
        other->mail_providers[f.account] = signed_in();
        other->runs.signed_in(f.account);
        return other;
    }

    // Stores a message as the form would (into `store`, else the program's own), without
    // starting a drain.
    void queue(const std::string& subject, std::optional<store::Store> store = std::nullopt) {
        core::draft::Draft d;
        d.to = {"ann@example.com"};
        d.subject = subject;
        d.body = "See you at noon.";
        const std::string id = "outbox:" + std::to_string(f.clock * 1000);
        auto placeholder = app::App::outbox_placeholder(f.app.accounts, f.account, id, d, f.clock);
        ASSERT_TRUE(
            wait(app::queue_send(store.value_or(f.app.store), f.account, placeholder, d, std::nullopt, f.clock)));
    }

    static test_support::smtp::Server::Options with_token(test_support::smtp::Server::Options o) {
        o.user = "me@example.com";
        o.token = kToken;
        return o;
    }

    // Writes a message in the form and submits it; runs everything that follows.
    std::string submit(const std::string& subject) {
        (void)f.app.start_compose();
        f.app.compose.to = "Ann <ann@example.com>";
        f.app.compose.subject = subject;
        (void)f.app.update(m::ComposeBodyEdited{kit::editor::Insert{"See you at noon."}});
        f.settle(f.app.update(m::ComposeSubmitted{}));
        return "outbox:" + std::to_string(f.clock * 1000);
    }

    std::vector<std::string> subjects() const {
        std::vector<std::string> out;
        for (const auto& msg : smtp.messages()) out.push_back(subject_of(msg));
        return out;
    }
    static std::string subject_of(const test_support::smtp::Server::Message& msg) {
        const auto at = msg.data.find("Subject: ");
        return msg.data.substr(at + 9, msg.data.find("\r\n", at) - at - 9);
    }

    static constexpr const char* kToken = "ya29.outbox-token";
    MailApp f;
    core::config::AppConfig cfg;
    provider::Settings settings;
    test_support::IdentityFake idp;
    test_support::smtp::Server smtp;
};

TEST(Sending, AFailedCleanUpAfterSendingSendsNoSecondCopy) {
    Sending s;
    exec(s.f.app.store, "CREATE TRIGGER keep_rows BEFORE DELETE ON outbox BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    const std::string placeholder = s.submit("Lunch");
    EXPECT_EQ(s.subjects(), std::vector<std::string>{"Lunch"});
    EXPECT_EQ(s.f.queued(), 1);

    // Later passes, the minute timer's among them, owe only the deletion.
    s.f.clock += 60;
    s.f.drain();
    EXPECT_EQ(s.smtp.messages().size(), 1u);
    EXPECT_TRUE(s.f.stored(placeholder));

    exec(s.f.app.store, "DROP TRIGGER keep_rows");
    s.f.clock += 60;
    s.f.drain();
    EXPECT_EQ(s.smtp.messages().size(), 1u);
    EXPECT_EQ(s.f.queued(), 0);
    EXPECT_FALSE(s.f.stored(placeholder));
    EXPECT_TRUE(s.f.app.online);
}

TEST(Sending, AReplyGoesOutWithTheReferencesOfTheStoredMessageItAnswers) {
    Sending s;
    Thread t = make_thread(s.f.account.value, "t1", {"INBOX"});
    auto& parent = t.messages.back();
    parent.rfc822_message_id = "<chain-3@mail.example.com>";
    parent.references = {"<chain-0@mail.example.com>", "<chain-1@mail.example.com>", "<chain-2@mail.example.com>"};
    parent.in_reply_to = {"<chain-2@mail.example.com>"};
    s.f.seed({t});
    // The reader holds the thread as the store gives it back.
    s.f.app.reader_thread = s.f.stored("t1");
    s.f.app.view_kind = s.f.app.base_view_kind = app::ViewKind::Reader;
    (void)s.f.app.start_reply(false);
    (void)s.f.app.update(m::ComposeBodyEdited{kit::editor::Insert{"Noon works."}});
    s.f.settle(s.f.app.update(m::ComposeSubmitted{}));

    ASSERT_EQ(s.smtp.messages().size(), 1u);
    const std::string& data = s.smtp.messages()[0].data;
    const auto from = data.find("In-Reply-To: ");
    const auto to = data.find("MIME-Version: ");
    ASSERT_NE(from, std::string::npos) << data;
    EXPECT_EQ(data.substr(from, to - from),
              "In-Reply-To: <chain-3@mail.example.com>\r\n"
              "References: <chain-0@mail.example.com> <chain-1@mail.example.com>\r\n"
              " <chain-2@mail.example.com> <chain-3@mail.example.com>\r\n");
    EXPECT_EQ(s.f.queued(), 0);
}

TEST(Sending, APermanentRefusalIsReportedAndThePlaceholderKept) {
    test_support::smtp::Server::Options o;
    o.reject_rcpt = true;
    Sending s(o);
    const std::string placeholder = s.submit("Lunch");
    EXPECT_TRUE(s.smtp.messages().empty());
    EXPECT_EQ(s.f.queued(), 0);  // not retried
    EXPECT_TRUE(s.f.app.online);
    EXPECT_EQ(s.f.app.status.rfind("Couldn't send message: ", 0), 0u) << s.f.app.status;
    // With the server's reply.
    const std::string reply = "550 5.1.1 The email account that you tried to reach does not exist";
    EXPECT_NE(s.f.app.status.find(reply), std::string::npos) << s.f.app.status;

    const auto kept = s.f.stored(placeholder);
    ASSERT_TRUE(kept);
    EXPECT_EQ(app_test::sorted_labels(*kept), std::vector<std::string>{"OUTBOX"});
    EXPECT_EQ(kept->snippet.rfind("Not sent: ", 0), 0u) << kept->snippet;
    EXPECT_NE(kept->snippet.find(reply), std::string::npos) << kept->snippet;
    ASSERT_EQ(kept->messages.size(), 1u);
    EXPECT_EQ(kept->messages[0].body_text, "See you at noon.");
}

TEST(Sending, ATransientFailureEndsWithExactlyOneCopy) {
    struct Case {
        const char* name;
        test_support::smtp::Server::Options options;
    };
    test_support::smtp::Server::Options deferred, cut;
    deferred.defer_data = 1;
    cut.drop_after_data = 1;
    for (const auto& c : {Case{"451 after DATA", deferred}, Case{"connection cut after DATA", cut}}) {
        SCOPED_TRACE(c.name);
        Sending s(c.options);
        const std::string placeholder = s.submit("Lunch");
        EXPECT_TRUE(s.smtp.messages().empty());
        EXPECT_FALSE(s.f.app.online);
        EXPECT_EQ(s.f.queued(), 1);
        EXPECT_TRUE(s.f.stored(placeholder));

        // Not due again before its back-off has passed.
        s.f.drain();
        EXPECT_TRUE(s.smtp.messages().empty());

        s.f.clock += 2;
        s.f.drain();
        EXPECT_EQ(s.subjects(), std::vector<std::string>{"Lunch"});
        EXPECT_TRUE(s.f.app.online);
        EXPECT_EQ(s.f.queued(), 0);
        EXPECT_FALSE(s.f.stored(placeholder));
        EXPECT_EQ(s.smtp.connections(), 2);
    }
}

// Trashing a queued message in the Outbox takes it out of the queue at once: it is
// listed under Trash, never under Outbox, and never sent. Undo puts the same message
// back under Outbox with its send queued, and the next drain sends it once.
TEST(Sending, AQueuedMessageTrashedIsNotSentAndItsUndoSendsItOnce) {
    for (bool undo : {false, true}) {
        SCOPED_TRACE(undo ? "trash undone" : "trash kept");
        Sending s;
        MailApp& f = s.f;
        s.queue("Lunch");
        const ThreadId placeholder("outbox:" + std::to_string(f.clock * 1000));
        f.settle(f.app.go_to_label("OUTBOX", "Outbox"));
        ASSERT_EQ(f.app.threads.size(), 1u);

        f.settle(f.app.update(m::TrashRequested{}));
        f.settle(f.app.reload_threads());
        EXPECT_TRUE(f.app.threads.empty());
        EXPECT_EQ(f.queued(), 0);
        const auto trashed = wait(f.app.store.list_threads(f.account, LabelId("TRASH"))).value();
        ASSERT_EQ(trashed.size(), 1u);
        EXPECT_EQ(trashed[0].id, placeholder);

        if (!undo) {
            f.clock += 600;
            f.drain();
            EXPECT_TRUE(s.smtp.messages().empty());
            f.settle(f.app.reload_threads());
            EXPECT_TRUE(f.app.threads.empty());
            continue;
        }
        // Undone: listed under Outbox again, with its send queued, before any drain.
        auto undone = app_test::run(f.app.perform_undo());
        EXPECT_EQ(f.app.status, "Undid: Trashed");
        EXPECT_EQ(f.queued(), 1);
        const auto outbox = wait(f.app.store.list_threads(f.account, LabelId("OUTBOX"))).value();
        ASSERT_EQ(outbox.size(), 1u);
        EXPECT_EQ(outbox[0].id, placeholder);
        EXPECT_TRUE(wait(f.app.store.list_threads(f.account, LabelId("TRASH"))).value().empty());
        ASSERT_EQ(f.app.threads.size(), 1u);
        EXPECT_EQ(f.app.threads[0].id, placeholder);
        EXPECT_TRUE(s.smtp.messages().empty());

        // The undo's result starts the drain: the message goes out once.
        for (auto& msg : undone) f.settle(f.app.update(std::move(msg)));
        f.clock += 600;
        f.drain();
        EXPECT_EQ(s.subjects(), std::vector<std::string>{"Lunch"});
        ASSERT_EQ(s.smtp.messages().size(), 1u);
        EXPECT_NE(s.smtp.messages()[0].data.find("See you at noon."), std::string::npos);
        EXPECT_EQ(f.queued(), 0);
        EXPECT_FALSE(f.stored(placeholder.value));
        f.settle(f.app.reload_threads());
        EXPECT_TRUE(f.app.threads.empty());
    }
}

// A message the server refused for good stays under Outbox, saying why, with no row
// left. Trashing it moves it to Trash in the store as trashing a queued one does; its
// undo brings it back under Outbox, still refused and not queued again.
TEST(Sending, ARefusedMessageTrashedLeavesTheOutboxAndItsUndoBringsItBackRefused) {
    test_support::smtp::Server::Options o;
    o.reject_rcpt = true;
    Sending s(o);
    MailApp& f = s.f;
    const ThreadId placeholder(s.submit("Lunch"));
    ASSERT_EQ(f.queued(), 0);
    ASSERT_EQ(s.smtp.connections(), 1);
    const auto listed = [&](const char* label) {
        std::vector<core::types::Thread> out;
        for (auto& t : wait(f.app.store.list_threads(f.account, LabelId(label))).value())
            if (t.id == placeholder) out.push_back(std::move(t));
        return out;
    };
    f.settle(f.app.go_to_label("OUTBOX", "Outbox"));
    ASSERT_EQ(f.app.threads.size(), 1u);
    ASSERT_EQ(f.app.threads[0].snippet.rfind("Not sent: ", 0), 0u) << f.app.threads[0].snippet;

    f.settle(f.app.update(m::TrashRequested{}));
    EXPECT_EQ(f.app.status.rfind("Trashed", 0), 0u) << f.app.status;
    f.settle(f.app.reload_threads());
    EXPECT_TRUE(f.app.threads.empty());
    EXPECT_TRUE(listed("OUTBOX").empty());
    const auto trashed = listed("TRASH");
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(app_test::sorted_labels(trashed[0]), std::vector<std::string>{"TRASH"});

    f.settle(f.app.perform_undo());
    EXPECT_EQ(f.app.status, "Undid: Trashed");
    f.settle(f.app.reload_threads());
    ASSERT_EQ(f.app.threads.size(), 1u);
    EXPECT_EQ(f.app.threads[0].id, placeholder);
    EXPECT_EQ(f.app.threads[0].snippet.rfind("Not sent: ", 0), 0u) << f.app.threads[0].snippet;
    const auto back = listed("OUTBOX");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(app_test::sorted_labels(back[0]), std::vector<std::string>{"OUTBOX"});
    EXPECT_TRUE(listed("TRASH").empty());
    EXPECT_EQ(f.queued(), 0);  // sending it again stays the user's choice

    f.clock += 600;
    f.drain();
    EXPECT_TRUE(s.smtp.messages().empty());
    EXPECT_EQ(s.smtp.connections(), 1);
}

// Runs the tasks of another App and those its messages lead to.
void settle_other(app::App& a, app::Task task) {
    std::deque<app::Task> pending{std::move(task)};
    while (!pending.empty()) {
        app::Task t = std::move(pending.front());
        pending.pop_front();
        for (auto& msg : app_test::run(std::move(t))) pending.push_back(a.update(std::move(msg)));
    }
}

TEST(Sending, AMessageTheServerTookIsNotSentAgainAfterAKillDuringQuit) {
    test_support::smtp::Server::Options o;
    o.silent_quit = true;
    Sending s(o);
    s.queue("Lunch");
    auto first = std::async(std::launch::async, [&] { s.f.settle(s.f.app.maybe_drain()); });
    // The program is killed while the server still owes the answer to QUIT: by then its
    // pass must be over (well before the client would give up waiting for that answer).
    (void)first.wait_for(std::chrono::seconds(5));
    ASSERT_EQ(s.smtp.messages().size(), 1u);
    EXPECT_FALSE(s.smtp.wait_until_closed(std::chrono::milliseconds(0)));

    // Started again once any claim of the killed program has run out.
    const std::int64_t later = s.f.clock + app::kDrainClaimSeconds + 1;
    auto restarted = s.another_program([later] { return later; });
    settle_other(*restarted, restarted->maybe_drain());
    EXPECT_EQ(s.subjects(), std::vector<std::string>{"Lunch"});
    EXPECT_EQ(s.f.queued(), 0);
    first.wait();
}

// In a child process: a program on the store file `db` drains its outbox through a server
// of its own that kills the process as it reads the session's QUIT; each message that
// server kept is noted in `accepted`.
[[noreturn]] void send_then_killed_at_quit(const std::filesystem::path& db, const std::filesystem::path& accepted) {
    test_support::smtp::Server::Options o;
    o.on_accepted = [accepted](const test_support::smtp::Server::Message& msg) {
        std::ofstream(accepted, std::ios::app) << Sending::subject_of(msg) << "\n";
    };
    o.on_quit = [] { ::kill(::getpid(), SIGKILL); };
    Sending s(o);
    auto program = s.another_program([] { return std::int64_t{1'800'000'000}; }, db);
    settle_other(*program, program->maybe_drain());
    // The program goes on running: its session's QUIT goes after the drain's result.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::_Exit(3);  // never killed: the session ended without its QUIT
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A crash, a forced quit or the machine going down right as the server reads QUIT, again
// and again: by then the send is recorded, so the next start finds nothing to send, at
// once (no row left claimed by the dead program), and no message goes out twice.
TEST(Sending, AProgramKilledAsTheServerReadsQuitHasRecordedTheMessageItSent) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test from the top in a process of its own and finds the
    // parent's directory here; only the parent queues and starts again.
    constexpr const char* kDirVariable = "TERNIK_KILLED_AT_QUIT_DIR";
    std::optional<test_support::TempDir> made;
    if (!std::getenv(kDirVariable)) {
        made.emplace();
        setenv(kDirVariable, made->path().c_str(), 1);
    }
    const bool parent = made.has_value();
    const std::filesystem::path dir = std::getenv(kDirVariable);
    const auto db = dir / "mail.db";
    const auto accepted = dir / "accepted";
    std::optional<Sending> next;  // the next start, whose server must get nothing
    std::optional<store::Store> file;
    if (parent) {
        next.emplace();
        file = store::Store::open(db).value();
    }
    constexpr int kRuns = 20;
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(i);
        const std::string subject = "Note " + std::to_string(i);
        if (parent) {
            ++next->f.clock;  // a placeholder of its own
            next->queue(subject, file);
        }
        EXPECT_EXIT(send_then_killed_at_quit(db, accepted), ::testing::KilledBySignal(SIGKILL), "");
        if (!parent) continue;
        const auto sent = lines_of(accepted);
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(sent.back(), subject);

        auto restarted = next->another_program([] { return std::int64_t{1'800'000'000}; }, db);
        const auto start = std::chrono::steady_clock::now();
        settle_other(*restarted, restarted->maybe_drain());
        EXPECT_EQ(wait(restarted->store.count_outbox()).value(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_TRUE(next->smtp.messages().empty());
        if (HasFailure()) break;
    }
    if (parent) unsetenv(kDirVariable);
}

TEST(Sending, TwoProgramsOnOneStoreSendAQueuedMessageOnce) {
    test_support::smtp::Server::Options o;
    o.accept_after = std::chrono::milliseconds(1500);
    Sending s(o);
    s.queue("Lunch");
    auto other = s.another_program([&s] { return s.f.clock; });
    auto first = std::async(std::launch::async, [&] { return app_test::run(s.f.app.maybe_drain()); });
    auto second = std::async(std::launch::async, [&] { return app_test::run(other->maybe_drain()); });
    const auto a = only<m::OutboxDrained>(first.get());
    const auto b = only<m::OutboxDrained>(second.get());
    ASSERT_EQ(a.size() + b.size(), 2u);
    EXPECT_EQ(s.subjects(), std::vector<std::string>{"Lunch"});
    EXPECT_EQ(a.at(0).sent.size() + b.at(0).sent.size(), 1u);
    EXPECT_EQ(s.f.queued(), 0);
}

TEST(Sending, ARowsClaimRunsFromWhenItIsSentNotFromTheStartOfThePass) {
    // Each send takes a while; the first one takes longer than a claim lasts (the clock
    // jumps once the server has it), so the second row is reached after that time.
    test_support::smtp::Server::Options o;
    o.accept_after = std::chrono::milliseconds(1500);
    Sending s(o);
    s.queue("One");
    s.f.clock += 1;
    s.queue("Two");
    const std::int64_t start = s.f.clock;
    const std::int64_t later = start + app::kDrainClaimSeconds + 1;
    s.f.app.settings.clock = [&s, start, later] { return s.smtp.messages().empty() ? start : later; };
    auto first = std::async(std::launch::async, [&] { return app_test::run(s.f.app.maybe_drain()); });

    // While the first program sends "Two", a second program looks at the store then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (s.smtp.connections() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(s.smtp.connections(), 2);
    auto other = s.another_program([later] { return later; });
    const auto b = only<m::OutboxDrained>(app_test::run(other->maybe_drain()));
    const auto a = only<m::OutboxDrained>(first.get());

    EXPECT_EQ(s.subjects(), (std::vector<std::string>{"One", "Two"}));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a.at(0).sent.size(), 2u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_TRUE(b.at(0).sent.empty());
    EXPECT_EQ(s.f.queued(), 0);
}

// ---- what a queued reply leaves behind -------------------------------------------------

// A thread of the account with its last message's Message-ID, open in the reader.
void open_in_reader(MailApp& f, const std::string& id) {
    auto t = f.stored(id);
    ASSERT_TRUE(t);
    f.app.reader_thread = *t;
    f.app.reader_thread->messages.back().rfc822_message_id = "<" + id + "@example.com>";
    f.app.view_kind = f.app.base_view_kind = app::ViewKind::Reader;
}

std::vector<std::string> listed(const app::App& a) {
    std::vector<std::string> out;
    for (const auto& t : a.threads) out.push_back(t.account_id.value + "/" + t.id.value);
    return out;
}

std::vector<std::string> actioned_in_store(MailApp& f) {
    std::vector<std::string> out;
    for (const auto& [account, thread, state] : wait(f.app.store.load_thread_states()).value())
        if (state.kind == core::types::HideKind::Actioned) out.push_back(account.value + "/" + thread.value);
    return out;
}

TEST(QueueSend, AFailedWriteGivesTheFormBackWithItsText) {
    // Meanwhile: nothing, an empty new form opened, a new form written in.
    for (const char* meanwhile : {"", "opened", "written"}) {
        SCOPED_TRACE(meanwhile);
        const std::string_view other_form = meanwhile;
        MailApp f;
        f.app.active_account = f.account;
        f.seed({make_thread(f.account.value, "t1", {"INBOX"})});
        open_in_reader(f, "t1");
        exec(f.app.store,
             "CREATE TRIGGER no_queue BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        (void)f.app.start_reply(false);
        (void)f.app.update(m::ComposeBodyEdited{kit::editor::Insert{"Yes, noon works."}});
        const app::ComposeState form = f.app.compose;
        const std::string text = f.app.compose_body.text();

        auto ran = app_test::run(f.app.update(m::ComposeSubmitted{}));
        EXPECT_EQ(f.app.compose, app::ComposeState{});
        auto failed = only<m::SendQueued>(ran);
        ASSERT_EQ(failed.size(), 1u);
        ASSERT_FALSE(failed[0].result);
        // As if the list had shown the placeholder meanwhile.
        std::vector<core::types::Thread> rows(f.app.threads.begin(), f.app.threads.end());
        rows.push_back(app::App::outbox_placeholder(f.app.accounts, f.account, failed[0].placeholder_id,
                                                    failed[0].draft, f.clock));
        f.app.show_list(f.app.next_list_read(), std::move(rows));
        if (!other_form.empty()) (void)f.app.start_compose();
        if (other_form == "written") (void)f.app.update(m::ComposeBodyEdited{kit::editor::Insert{"a new note"}});
        f.settle(f.app.update(failed[0]));

        EXPECT_EQ(f.app.status, "Couldn't queue message: database error: disk full");
        EXPECT_EQ(listed(f.app), std::vector<std::string>{"me@example.com/t1"});
        EXPECT_FALSE(f.stored(failed[0].placeholder_id));
        EXPECT_EQ(f.queued(), 0);
        EXPECT_EQ(f.app.view_kind, app::ViewKind::Compose);
        if (other_form == "written") {
            EXPECT_EQ(f.app.compose_body.text(), "a new note");
            continue;
        }
        EXPECT_EQ(f.app.compose, form);
        EXPECT_EQ(f.app.compose_body.text(), text);

        // Sent once the store takes it: still a reply, and its thread is answered.
        exec(f.app.store, "DROP TRIGGER no_queue");
        f.settle(f.app.update(m::ComposeSubmitted{}));
        ASSERT_EQ(f.mail->sent().size(), 1u);
        EXPECT_EQ(f.mail->sent()[0].body, text);
        EXPECT_EQ(f.mail->sent()[0].in_reply_to, "<t1@example.com>");
        EXPECT_EQ(actioned_in_store(f), std::vector<std::string>{"me@example.com/t1"});
        EXPECT_TRUE(f.app.threads.empty());
    }
}

TEST(QueueSend, TheAnsweredThreadOfItsOwnAccountIsMarkedOnceSent) {
    struct Case {
        const char* name;
        std::size_t row;                       // the thread replied to, in the all-accounts list
        std::optional<std::string> send_from;  // the From picker's choice
        std::string actioned;
    };
    const std::vector<Case> cases{
        {"the second account's t1", 1, std::nullopt, "you@example.com/t1"},
        {"the first account's t1 sent from the second", 0, "you@example.com", "me@example.com/t1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailApp f;
        const AccountId other("you@example.com");
        auto other_mail = std::make_shared<ServerModel>();
        f.app.accounts.push_back(core::types::Account{other, "you@example.com", "You"});
        f.app.mail_providers[other] = other_mail;
        f.app.runs.signed_in(other);
        f.app.active_account = f.account;
        // Both accounts have a thread "t1"; the list shows all accounts.
        std::vector<core::types::Thread> both{make_thread(f.account.value, "t1", {"INBOX"}),
                                              make_thread(other.value, "t1", {"INBOX"})};
        ASSERT_TRUE(wait(f.app.store.upsert_threads(f.account, {both[0]})));
        ASSERT_TRUE(wait(f.app.store.upsert_threads(other, {both[1]})));
        f.app.show_list({}, both);
        f.app.selection = c.row;

        (void)f.app.start_reply(false);
        if (c.send_from) (void)f.app.update(m::ComposeFromChanged{*c.send_from});
        f.app.compose.to = "ann@example.com";
        f.settle(f.app.update(m::ComposeSubmitted{}));

        EXPECT_EQ(other_mail->sent().size() + f.mail->sent().size(), 1u);
        EXPECT_EQ(actioned_in_store(f), std::vector<std::string>{c.actioned});
        std::vector<std::string> left{"me@example.com/t1", "you@example.com/t1"};
        std::erase(left, c.actioned);
        EXPECT_EQ(listed(f.app), left);
        // The archive that goes with it reaches that account's server only.
        ServerModel& owner = c.actioned.starts_with("you") ? *other_mail : *f.mail;
        ServerModel& bystander = c.actioned.starts_with("you") ? *f.mail : *other_mail;
        const Calls owner_calls = owner.calls();
        EXPECT_NE(std::find(owner_calls.begin(), owner_calls.end(), "modify t1 -INBOX"), owner_calls.end());
        for (const auto& call : bystander.calls()) EXPECT_EQ(call.rfind("modify", 0), std::string::npos) << call;
    }
}

// A new App on the same store file, as the next run of the program opens it.
void restart(MailApp& f) {
    app::App next(store::Store::open(f.dir.path() / "mail.db").value());
    next.settings.clock = f.app.settings.clock;
    next.accounts = f.app.accounts;
    next.active_account = f.app.active_account;
    next.mail_providers = f.app.mail_providers;
    // Start-up begins the runs of the accounts stored signed in.
    for (const auto& [id, provider] : next.mail_providers) next.runs.signed_in(id);
    f.app = std::move(next);
    f.reload();
}

TEST(QueueSend, AReplyQueuedBeforeARestartStillArchivesItsThreadOnceSent) {
    MailApp f;
    f.app.active_account = f.account;
    f.seed({make_thread(f.account.value, "t1", {"INBOX"}), make_thread(f.account.value, "t2", {"INBOX"})});
    f.mail->fail = [](const std::string&) -> std::optional<AppError> { return AppError::network("offline"); };
    open_in_reader(f, "t1");
    (void)f.app.start_reply(false);
    f.settle(f.app.update(m::ComposeSubmitted{}));
    EXPECT_EQ(f.queued(), 1);
    // Rows queued by an earlier version, before the answered thread was kept with the
    // row, in both forms the reader accepts: they still go, answering nothing.
    const std::string draft = R"({"to":["bob@example.com"],"cc":[],"subject":"Old","body":"b"})";
    for (const std::string payload : {R"({"Send":{"draft":)" + draft + R"(,"local_thread_id":"outbox:1"}})",
                                      R"({"Send":[)" + draft + R"(,"outbox:2"]})"})
        exec(f.app.store,
             "INSERT INTO outbox (account_id, kind, thread_id, payload_json, created_at, attempts, next_attempt_at) "
             "VALUES ('me@example.com', 'send', NULL, '" +
                 payload + "', 0, 0, 0)");

    restart(f);
    f.mail->fail = nullptr;
    f.clock += 2;
    f.drain();
    EXPECT_EQ(f.mail->sent().size(), 3u);
    EXPECT_EQ(f.queued(), 0);
    EXPECT_EQ(actioned_in_store(f), std::vector<std::string>{"me@example.com/t1"});
    EXPECT_EQ(listed(f.app), std::vector<std::string>{"me@example.com/t2"});
}

}  // namespace
