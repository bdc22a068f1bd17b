/*
 * A test fills the public fields beforehand, hands the object over as a provider, and afterwards
 * reads calls and drafts to see what was requested. Sync results are used up one per call, while
 * the other scripted answers stay in place and are given again. What has no scripted answer, such
 * as an unlisted attachment id, ends in a network error.
 */
#pragma once
// A mail provider that answers from a script and records what it was asked.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "provider/provider.h"

namespace app_test {

class FakeMail final : public provider::MailProvider {
public:
    using Result = core::Result<provider::MailSyncResult>;
    // Not recursive: record() takes it too, so a method calls record() first and locks only
    // afterwards, or it would deadlock. labels and account are read without it, so set them before
    // calls begin.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::deque<Result> sync_results;
    core::Result<std::vector<core::types::Label>> labels = std::vector<core::types::Label>{};
    core::types::Account account;
    std::vector<provider::Draft> drafts;  // every message it was asked to send
    // Returned for every send; the draft is kept even when this holds an error.
    core::Result<void> send_result = core::Result<void>();
    std::map<std::string, core::Result<std::string>> attachments;  // by attachment id

    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }

    boost::asio::awaitable<core::Result<core::types::Account>> authenticate() override {
        record("authenticate");
        co_return account;
    }
    boost::asio::awaitable<core::Result<std::vector<core::types::Label>>> list_labels() override {
        record("list_labels");
        co_return labels;
    }
    // Leaves no entry in calls, unlike the other overrides.
    boost::asio::awaitable<core::Result<std::vector<core::types::Thread>>> list_threads(
        std::optional<core::types::LabelId>, std::size_t) override {
        co_return std::vector<core::types::Thread>{};
    }
    boost::asio::awaitable<core::Result<core::types::Thread>> get_thread(core::types::ThreadId id) override {
        record("get_thread " + id.str());
        co_return core::AppError::network("not scripted");
    }
    boost::asio::awaitable<core::Result<std::string>> get_attachment(core::types::MessageId, std::string id) override {
        record("attachment " + id);
        std::lock_guard lock(mutex);
        if (auto it = attachments.find(id); it != attachments.end()) co_return it->second;
        co_return core::AppError::network("not scripted");
    }
    boost::asio::awaitable<core::Result<void>> send_message(provider::Draft draft) override {
        record("send");
        std::lock_guard lock(mutex);
        drafts.push_back(std::move(draft));
        co_return send_result;
    }
    boost::asio::awaitable<core::Result<void>> modify_labels(core::types::ThreadId id,
                                                             std::vector<core::types::LabelId>,
                                                             std::vector<core::types::LabelId>) override {
        // Only the thread id is logged; the label lists are dropped.
        record("modify " + id.str());
        co_return core::Result<void>();
    }
    boost::asio::awaitable<core::Result<provider::MailSyncResult>> sync(std::optional<std::string> cursor) override {
        // A missing cursor is logged as "sync -", a cursor "c1" as "sync c1".
        record("sync " + cursor.value_or("-"));
        std::lock_guard lock(mutex);
        if (sync_results.empty()) co_return core::AppError::network("no more scripted syncs");
        // Copied out first, since pop_front destroys the element front() refers to.
        Result r = sync_results.front();
        sync_results.pop_front();
        co_return r;
    }
};

}  // namespace app_test
