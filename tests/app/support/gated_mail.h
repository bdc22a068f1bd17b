#pragma once
// A mail provider whose server calls wait at a gate until the test opens it, so the
// test can act (sign out, say) while a task of the account is half-way.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "provider/provider.h"

namespace app_test {

class Gate {
public:
    // Blocks the caller (a blocking-pool thread) until open.
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    // False when nothing arrived within the limit.
    bool wait_for_arrival(std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return arrived_ > 0; });
    }
    int arrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int arrived_ = 0;
    bool open_ = false;
};

// Every thread it serves carries bodies and one attachment; a sync returns `synced`.
class GatedMail final : public provider::MailProvider {
public:
    using Res = core::Result<void>;
    Gate gate;
    provider::MailSyncResult synced;
    core::types::Thread full;  // what get_thread serves

    boost::asio::awaitable<Res> wait() {
        auto body = [this]() -> Res {
            gate.pass();
            return {};
        };
        co_return co_await platform::runtime::spawn_blocking(std::move(body));
    }

    boost::asio::awaitable<core::Result<core::types::Account>> authenticate() override {
        co_return core::AppError::auth("not scripted");
    }
    boost::asio::awaitable<core::Result<std::vector<core::types::Label>>> list_labels() override {
        co_return std::vector<core::types::Label>{};
    }
    boost::asio::awaitable<core::Result<std::vector<core::types::Thread>>> list_threads(
        std::optional<core::types::LabelId>, std::size_t) override {
        co_return std::vector<core::types::Thread>{};
    }
    boost::asio::awaitable<core::Result<core::types::Thread>> get_thread(core::types::ThreadId) override {
        (void)co_await wait();
        co_return full;
    }
    boost::asio::awaitable<core::Result<std::string>> get_attachment(core::types::MessageId, std::string) override {
        (void)co_await wait();
        co_return std::string("%PDF-1.4 attachment bytes");
    }
    boost::asio::awaitable<core::Result<void>> send_message(provider::Draft) override { co_return Res(); }
    boost::asio::awaitable<core::Result<void>> modify_labels(core::types::ThreadId, std::vector<core::types::LabelId>,
                                                             std::vector<core::types::LabelId>) override {
        co_return Res();
    }
    boost::asio::awaitable<core::Result<provider::MailSyncResult>> sync(std::optional<std::string>) override {
        (void)co_await wait();
        co_return synced;
    }
};

}  // namespace app_test
