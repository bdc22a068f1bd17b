// The mail operations of GmailProvider: each runs in the account's connection frame
// (imap_slot.h) on the session code of sync.cpp.

#include <fmt/format.h>

#include "provider/gmail/imap_slot.h"
#include "provider/gmail/sync.h"

namespace provider::gmail {

using core::types::Label;
using core::types::LabelId;
using core::types::Thread;

// The lambda is itself a coroutine, so its captures live in the closure object and not in its own
// frame. with_connection takes `op` by value and keeps it until the await ends, which is what
// keeps `cursor` alive across suspensions. The other operations here depend on the same
// arrangement.
asio::awaitable<Result<MailSyncResult>> GmailProvider::sync(std::optional<std::string> cursor) {
    auto op = [this, cursor = std::move(cursor)](ImapConn& conn) -> asio::awaitable<Result<MailSyncResult>> {
        // Lock order: the connection slot, then the inbox set.
        auto inbox = co_await inbox_mutex.lock();
        // inbox_thrids is handed over only while inbox_mutex is held. Code needing both locks must
        // take them in this order, or two coroutines could each wait for the lock the other holds.
        auto r = co_await sync::run_sync(conn, cursor, sync::kBackfillLimit, inbox_thrids);
        // Reached on success and on failure alike, because an error travels inside `r` and does
        // not return early.
        inbox.unlock();
        co_return r;
    };
    co_return co_await with_connection<MailSyncResult>(*this, std::move(op));
}

asio::awaitable<Result<std::vector<Label>>> GmailProvider::list_labels() {
    auto op = [](ImapConn& conn) -> asio::awaitable<Result<std::vector<Label>>> {
        co_return co_await sync::list_labels(conn);
    };
    co_return co_await with_connection<std::vector<Label>>(*this, std::move(op));
}

asio::awaitable<Result<std::vector<Thread>>> GmailProvider::list_threads(std::optional<LabelId> label,
                                                                         std::size_t limit) {
    auto op = [label = std::move(label), limit](ImapConn& conn) -> asio::awaitable<Result<std::vector<Thread>>> {
        co_return co_await sync::list_threads(conn, label, limit);
    };
    co_return co_await with_connection<std::vector<Thread>>(*this, std::move(op));
}

asio::awaitable<Result<Thread>> GmailProvider::get_thread(core::types::ThreadId thread_id) {
    auto op = [thread_id = std::move(thread_id)](ImapConn& conn) -> asio::awaitable<Result<Thread>> {
        co_return co_await sync::fetch_thread_full(conn, thread_id);
    };
    co_return co_await with_connection<Thread>(*this, std::move(op));
}

// The outer Result speaks for the whole call, such as a connection that could not be made, and
// each inner one for a single thread.
asio::awaitable<Result<std::vector<Result<Thread>>>> GmailProvider::get_threads(
    std::vector<core::types::ThreadId> thread_ids) {
    // Returning here spares an empty request the credentials and the connection lock that
    // with_connection would take.
    if (thread_ids.empty()) co_return std::vector<Result<Thread>>{};
    auto op = [ids = std::move(thread_ids)](ImapConn& conn) -> asio::awaitable<Result<std::vector<Result<Thread>>>> {
        co_return co_await sync::fetch_threads_full(conn, ids);
    };
    co_return co_await with_connection<std::vector<Result<Thread>>>(*this, std::move(op));
}

asio::awaitable<Result<std::string>> GmailProvider::get_attachment(core::types::MessageId message_id,
                                                                   std::string section) {
    auto op = [message_id = std::move(message_id),
               section = std::move(section)](ImapConn& conn) -> asio::awaitable<Result<std::string>> {
        co_return co_await sync::fetch_attachment(conn, message_id, section);
    };
    co_return co_await with_connection<std::string>(*this, std::move(op));
}

namespace {

// The ids of a label change, read here where the call enters the provider: a bad one
// fails before anything is sent, connection included.
Result<std::uint64_t> thread_number(const core::types::ThreadId& id) {
    // The id must parse as a number before it can be used in a command; the error quotes the text
    // that failed.
    if (auto n = sync::parse_id(id.value)) return *n;
    return core::AppError::parse(fmt::format("bad thread id {}", id.value));
}

// All or nothing: the first bad id fails the whole list, so a change is never applied to just the
// readable ones. Order and duplicates are kept, and an empty input gives an empty list.
Result<std::vector<std::uint64_t>> message_numbers(const std::vector<core::types::MessageId>& ids) {
    std::vector<std::uint64_t> out;
    out.reserve(ids.size());
    for (const auto& m : ids) {
        auto n = sync::parse_id(m.value);
        if (!n) return core::AppError::parse(fmt::format("bad message id {}", m.value));
        out.push_back(*n);
    }
    return out;
}

}  // namespace

asio::awaitable<Result<void>> GmailProvider::modify_labels(core::types::ThreadId thread_id, std::vector<LabelId> add,
                                                           std::vector<LabelId> remove) {
    // On a bad id CORE_CO_TRY returns the error from this coroutine, before with_connection is
    // called.
    CORE_CO_TRY(thread, thread_number(thread_id));
    auto op = [thread, add = std::move(add),
               remove = std::move(remove)](ImapConn& conn) -> asio::awaitable<Result<void>> {
        co_return co_await apply_label_changes(conn, thread, add, remove);
    };
    // Nothing is retried here. If the connection is lost midway the caller gets the error and the
    // slot is emptied.
    co_return co_await with_connection<void>(*this, std::move(op));
}

asio::awaitable<Result<void>> GmailProvider::modify_message_labels(core::types::ThreadId thread_id,
                                                                   std::vector<core::types::MessageId> message_ids,
                                                                   std::vector<LabelId> add,
                                                                   std::vector<LabelId> remove) {
    CORE_CO_TRY(thread, thread_number(thread_id));
    // Both kinds of id are converted before `op` is built, so one malformed message id stops the
    // change while the mailbox is still untouched.
    CORE_CO_TRY(messages, message_numbers(message_ids));
    auto op = [thread, messages = std::move(messages), add = std::move(add),
               remove = std::move(remove)](ImapConn& conn) -> asio::awaitable<Result<void>> {
        // Passing `messages` is the one difference from modify_labels, whose call names the thread
        // alone.
        co_return co_await apply_label_changes(conn, thread, add, remove, messages);
    };
    co_return co_await with_connection<void>(*this, std::move(op));
}

}  // namespace provider::gmail
