/*
 * Builds messages and threads whose flags, counts and dates agree with the labels and messages
 * they are given. Other fields keep their defaults for the caller to fill.
 */
#include "support/mail_builders.h"

#include <algorithm>
#include <utility>

namespace test_support {

using core::types::LabelId;
using core::types::Message;
using core::types::Thread;

namespace {

// Matches the whole name, case included.
bool has(const std::vector<std::string>& labels, const char* name) {
    return std::find(labels.begin(), labels.end(), name) != labels.end();
}

}  // namespace

std::vector<LabelId> label_ids(const std::vector<std::string>& names) {
    std::vector<LabelId> out;
    for (const auto& n : names) out.emplace_back(n);
    return out;
}

std::vector<std::string> label_names(const std::vector<LabelId>& ids) {
    std::vector<std::string> out;
    for (const auto& i : ids) out.push_back(i.str());
    return out;
}

Message message(std::string id, std::string thread, core::types::Time date, const std::vector<std::string>& labels) {
    Message m;
    m.id = core::types::MessageId(std::move(id));
    m.thread_id = core::types::ThreadId(std::move(thread));
    m.date = date;
    m.label_ids = label_ids(labels);
    m.unread = has(labels, "UNREAD");
    m.starred = has(labels, "STARRED");
    return m;
}

Thread thread(std::string account, std::string id, std::vector<Message> messages,
              const std::vector<std::string>& labels) {
    Thread t;
    t.account_id = core::types::AccountId(std::move(account));
    t.id = core::types::ThreadId(std::move(id));
    // The count and the newest date must be read before the messages are moved into the thread
    // below.
    t.message_count = static_cast<std::int64_t>(messages.size());
    // Starts from the field's default, which is what a thread without messages keeps.
    for (const auto& m : messages) t.last_message_date = std::max(t.last_message_date, m.date);
    t.label_ids = label_ids(labels);
    // Follows the thread's labels alone: an UNREAD message does not make its thread unread.
    t.unread = has(labels, "UNREAD");
    t.starred = has(labels, "STARRED");
    t.messages = std::move(messages);
    return t;
}

}  // namespace test_support
