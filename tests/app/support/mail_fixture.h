#pragma once
// A mail provider (ServerModel; not the scripted FakeMail of fake_mail.h, which shares
// this test program and namespace) that keeps a small server-side model in memory, records every call
// and fails on demand; and an application state on a real store file in a temporary
// directory, with a loop that feeds task results back through update.

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/state.h"
#include "app_fixture.h"
#include "support/mail_builders.h"
#include "support/temp_dir.h"

namespace app_test {

namespace asio = boost::asio;
using core::AppError;
using core::Result;
using core::types::AccountId;
using core::types::LabelId;
using core::types::MessageId;
using core::types::Thread;
using core::types::ThreadId;

class ServerModel : public provider::MailProvider {
public:
    // Server copies by thread id; modify_labels changes their labels.
    std::map<std::string, Thread> server;
    std::map<std::string, std::string> attachment_bytes;  // "message/section" -> bytes

    // Decides the outcome of a call ("modify t1", "send Subject", "get t1",
    // "attachment m1/2"): an error to fail with, or none.
    std::function<std::optional<AppError>(const std::string&)> fail;

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<provider::Draft> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<std::string> labels_of(const std::string& thread) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        auto it = server.find(thread);
        if (it == server.end()) return out;
        for (const auto& l : it->second.label_ids) out.push_back(l.value);
        std::sort(out.begin(), out.end());
        return out;
    }

    asio::awaitable<Result<core::types::Account>> authenticate() override {
        co_return core::types::Account{AccountId("me@example.com"), "me@example.com", "Me"};
    }
    asio::awaitable<Result<std::vector<core::types::Label>>> list_labels() override {
        co_return std::vector<core::types::Label>{};
    }
    asio::awaitable<Result<std::vector<Thread>>> list_threads(std::optional<LabelId>, std::size_t) override {
        co_return std::vector<Thread>{};
    }
    asio::awaitable<Result<Thread>> get_thread(ThreadId id) override {
        if (auto e = record(fmt::format("get {}", id.value))) co_return *e;
        std::lock_guard lock(mutex_);
        auto it = server.find(id.value);
        if (it == server.end()) co_return AppError::provider("no such thread");
        co_return it->second;
    }
    asio::awaitable<Result<std::string>> get_attachment(MessageId message, std::string section) override {
        const std::string key = fmt::format("{}/{}", message.value, section);
        if (auto e = record("attachment " + key)) co_return *e;
        std::lock_guard lock(mutex_);
        auto it = attachment_bytes.find(key);
        if (it == attachment_bytes.end()) co_return AppError::provider("no such part");
        co_return it->second;
    }
    asio::awaitable<Result<void>> send_message(provider::Draft draft) override {
        if (auto e = record("send " + draft.subject)) co_return *e;
        std::lock_guard lock(mutex_);
        sent_.push_back(std::move(draft));
        co_return Result<void>();
    }
    asio::awaitable<Result<void>> modify_labels(ThreadId thread, std::vector<LabelId> add,
                                                std::vector<LabelId> remove) override {
        std::string call = "modify " + thread.value;
        for (const auto& l : add) call += " +" + l.value;
        for (const auto& l : remove) call += " -" + l.value;
        if (auto e = record(call, "modify " + thread.value)) co_return *e;
        std::lock_guard lock(mutex_);
        auto& labels = server[thread.value].label_ids;
        for (const auto& l : remove) std::erase(labels, l);
        for (const auto& l : add)
            if (std::find(labels.begin(), labels.end(), l) == labels.end()) labels.push_back(l);
        co_return Result<void>();
    }
    asio::awaitable<Result<provider::MailSyncResult>> sync(std::optional<std::string>) override {
        co_return provider::MailSyncResult{};
    }

private:
    std::optional<AppError> record(const std::string& call, const std::string& key = {}) {
        std::function<std::optional<AppError>(const std::string&)> f;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
            f = fail;
        }
        return f ? f(key.empty() ? call : key) : std::nullopt;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<provider::Draft> sent_;
};

inline Thread make_thread(const std::string& account, const std::string& id, std::vector<std::string> labels,
                          const std::string& from = "ann@example.com", bool with_body = true) {
    core::types::Message msg = test_support::message(id + "m", id, 1'700'000'000, labels);
    msg.from = core::types::Address{std::nullopt, from};
    msg.subject = "Subject " + id;
    msg.snippet = "snippet " + id;
    if (with_body) msg.body_text = "Hello from " + id;
    Thread t = test_support::thread(account, id, {msg}, labels);
    t.subject = msg.subject;
    t.snippet = msg.snippet;
    t.participants.push_back(msg.from);
    return t;
}

inline std::vector<std::string> sorted_labels(const Thread& t) {
    std::vector<std::string> out;
    for (const auto& l : t.label_ids) out.push_back(l.value);
    std::sort(out.begin(), out.end());
    return out;
}

// An App on a store file, with one account ("me@example.com") served by a ServerModel.
struct MailApp {
    test_support::TempDir dir;
    app::App app;
    std::shared_ptr<ServerModel> mail = std::make_shared<ServerModel>();
    AccountId account{"me@example.com"};
    std::int64_t clock = 1'700'000'000;

    MailApp() : app(store::Store::open(dir.path() / "mail.db").value()) {
        app.settings.clock = [this] { return clock; };
        app.accounts.push_back(core::types::Account{account, "me@example.com", "Me"});
        app.mail_providers[account] = mail;
        app.runs.signed_in(account);
    }

    // Stores the threads locally and as the server's copies, and lists those in INBOX.
    void seed(const std::vector<Thread>& threads) {
        auto copy = threads;
        EXPECT_TRUE(platform::runtime::block_on(app.store.upsert_threads(account, copy)));
        for (const auto& t : threads) mail->server[t.id.value] = t;
        reload();
    }
    void reload() {
        auto listed = platform::runtime::block_on(app.store.list_threads(account, LabelId("INBOX")));
        app.show_list(app.next_list_read(), listed.value());
    }
    std::optional<Thread> stored(const std::string& id) {
        return platform::runtime::block_on(app.store.get_thread(account, ThreadId(id))).value();
    }
    std::int64_t queued() { return platform::runtime::block_on(app.store.count_outbox()).value(); }

    // Runs the task and every task its messages lead to, until nothing is left.
    // Returns every message delivered, in order.
    std::vector<app::Message> settle(app::Task task) {
        std::vector<app::Message> all;
        std::deque<app::Task> pending{std::move(task)};
        while (!pending.empty()) {
            app::Task t = std::move(pending.front());
            pending.pop_front();
            for (auto& msg : run(std::move(t))) {
                all.push_back(msg);
                pending.push_back(app.update(std::move(msg)));
            }
        }
        return all;
    }
    // Drains until the outbox is empty or a pass makes no progress; a lane whose task
    // the test dropped counts as over.
    void drain() {
        for (auto& [id, run] : app.runs.accounts) run.drain.task = {};
        settle(app.maybe_drain());
    }
};

}  // namespace app_test
