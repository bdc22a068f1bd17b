#pragma once
// The mail provider interface the application core talks to, the outgoing draft and
// the result of one sync pass.

#include "core/draft.h"
#include "error/error.h"
#include "core/types.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace provider {

namespace asio = boost::asio;
using core::Result;

// The outgoing draft and its JSON object (the outbox payload form) live in core, so
// the store can queue a message without seeing the providers.
using core::draft::Draft;
using core::draft::draft_from_json;
using core::draft::to_json;

struct MailSyncResult {
    std::vector<core::types::Thread> threads;
    std::vector<core::types::ThreadId> removed;
    std::optional<std::string> cursor;  // "{uidvalidity}:{highestmodseq}"
    // Every thread the server has in its inbox, when the pass read the whole inbox: a
    // thread stored in the inbox but not among these has left it on the server.
    std::optional<std::vector<core::types::ThreadId>> inbox = std::nullopt;
    bool operator==(const MailSyncResult&) const = default;
};

// The answer to an invitation, as its card's buttons "Yes", "Maybe" and "No" give it;
// Accept, Tentative and Decline are the same three answers by the status they write.
enum class RsvpChoice : std::uint8_t { Yes = 0, Maybe = 1, No = 2, Accept = Yes, Tentative = Maybe, Decline = No };

class MailProvider {
public:
    virtual ~MailProvider() = default;

    virtual asio::awaitable<Result<core::types::Account>> authenticate() = 0;
    virtual asio::awaitable<Result<std::vector<core::types::Label>>> list_labels() = 0;
    virtual asio::awaitable<Result<std::vector<core::types::Thread>>> list_threads(
        std::optional<core::types::LabelId> label, std::size_t limit) = 0;
    virtual asio::awaitable<Result<core::types::Thread>> get_thread(core::types::ThreadId thread_id) = 0;
    // Several whole threads at once: one entry per asked id, in the asked order, each
    // what get_thread gives for it or that thread's own error. The outer error fails
    // the call as a whole: Network or Auth (offline), or a command the server refused
    // while fetching many threads together. This default asks for one thread after
    // another and stops at the first offline error; a provider that can fetch many
    // threads in few round trips overrides it.
    virtual asio::awaitable<Result<std::vector<Result<core::types::Thread>>>> get_threads(
        std::vector<core::types::ThreadId> thread_ids);
    virtual asio::awaitable<Result<std::string>> get_attachment(core::types::MessageId message_id,
                                                                std::string section) = 0;
    virtual asio::awaitable<Result<void>> send_message(Draft draft) = 0;
    // What the caller does once the server has taken a message, before its session ends.
    using Accepted = std::function<asio::awaitable<void>()>;
    // Sends `draft` and, once the server has taken it, awaits `accepted` before the
    // session ends (QUIT): a send recorded there holds even when the program ends while
    // the session closes. This default sends with send_message and then awaits
    // `accepted`, for a provider whose send leaves no session open.
    virtual asio::awaitable<Result<void>> send_recorded(Draft draft, Accepted accepted);
    virtual asio::awaitable<Result<void>> modify_labels(core::types::ThreadId thread_id,
                                                        std::vector<core::types::LabelId> add,
                                                        std::vector<core::types::LabelId> remove) = 0;
    // The same on the listed messages of the thread only. This default changes the
    // whole thread, for a provider that cannot address single messages.
    virtual asio::awaitable<Result<void>> modify_message_labels(core::types::ThreadId thread_id,
                                                                std::vector<core::types::MessageId> message_ids,
                                                                std::vector<core::types::LabelId> add,
                                                                std::vector<core::types::LabelId> remove);
    virtual asio::awaitable<Result<MailSyncResult>> sync(std::optional<std::string> cursor) = 0;
};

}  // namespace provider
