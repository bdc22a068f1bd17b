// The outbox: queued label changes and messages go to the server in a background drain
// pass; a queued message shows meanwhile as a placeholder thread under OUTBOX.

#include "app/outbox.h"

#include <limits>
#include <variant>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "store/messages.h"
#include "store/outbox.h"

namespace app {

namespace m = message;
namespace db = store::db;
using store::outbox::OutboxEntry;

namespace {

const auto& log() {
    static auto logger = core::log::get("app::outbox");
    return logger;
}

// A sent message leaves the outbox and its placeholder in one transaction, so no crash
// or failure between the two can make it go out twice.
asio::awaitable<core::Result<void>> finish_sent(store::Store& store, std::int64_t row, AccountId account,
                                                ThreadId placeholder) {
    auto op = [row, account = std::move(account), placeholder = std::move(placeholder)](db::Connection& c) {
        return db::in_transaction(c, db::Transaction::Mode::Immediate, [&](db::Connection& conn) -> core::Result<void> {
            CORE_TRY_VOID(store::outbox::remove(conn, row));
            return store::messages::delete_threads(conn, account, {placeholder});
        });
    };
    co_return co_await store.with_conn(std::move(op));
}

// A message refused for good: its row goes, its placeholder stays and says why.
asio::awaitable<core::Result<void>> finish_refused(store::Store& store, std::int64_t row, AccountId account,
                                                   ThreadId placeholder, std::string snippet) {
    auto op = [row, account = std::move(account), placeholder = std::move(placeholder),
               snippet = std::move(snippet)](db::Connection& c) {
        return db::in_transaction(c, db::Transaction::Mode::Immediate, [&](db::Connection& conn) -> core::Result<void> {
            CORE_TRY_VOID(store::outbox::remove(conn, row));
            CORE_TRY(thread, store::messages::get_thread(conn, account, placeholder));
            if (!thread) return {};
            thread->snippet = snippet;
            for (auto& msg : thread->messages) msg.snippet = snippet;
            return store::messages::upsert_threads(conn, account, {*thread});
        });
    };
    co_return co_await store.with_conn(std::move(op));
}

std::string trim(std::string_view s) { return std::string(core::text::trim(s)); }

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < s.size() && count < n; ++count) i += core::text::decode_utf8(s, i).len;
    return std::string(s.substr(0, i));
}

}  // namespace

core::types::Label outbox_label() {
    return {LabelId("OUTBOX"), "Outbox", core::types::LabelKind::System};
}

std::string refused_snippet(const core::error::AppError& error) {
    return fmt::format("Not sent: {}", error.display());
}

asio::awaitable<DrainResult> drain_outbox(store::Store store, MailProviders providers,
                                          std::shared_ptr<DrainMemory> memory, std::int64_t now) {
    DrainResult out;
    auto list_due = [now](db::Connection& c) { return store::outbox::list_due_in_order(c, now, DRAIN_BATCH); };
    auto listed = co_await store.with_conn(std::move(list_due));
    std::vector<OutboxEntry> rows = listed ? std::move(*listed) : std::vector<OutboxEntry>{};
    std::set<AccountId> stopped;  // accounts that went offline in this pass

    for (auto& row : rows) {
        if (stopped.contains(row.account_id)) continue;
        const auto* send = std::get_if<store::outbox::Send>(&row.op);

        bool sent_before = false;
        if (memory) {
            std::lock_guard lock(memory->mutex);
            sent_before = memory->sent.contains(row.id);
        }
        if (sent_before) {
            // It went out already; only its deletion is still owed.
            const ThreadId placeholder(send ? send->local_thread_id : std::string());
            auto done = co_await finish_sent(store, row.id, row.account_id, placeholder);
            if (done) {
                std::lock_guard lock(memory->mutex);
                memory->sent.erase(row.id);
                ++out.processed;
            }
            continue;
        }

        auto it = providers.find(row.account_id);
        if (it == providers.end() || !it->second) {
            (void)co_await store.delete_outbox(row.id);
            ++out.processed;
            continue;
        }
        provider::MailProvider& provider = *it->second;

        core::Result<void> r;
        if (send) {
            r = co_await provider.send_message(send->draft);
        } else {
            const auto& ml = std::get<store::outbox::ModifyLabels>(row.op);
            if (ml.message_ids.empty())
                r = co_await provider.modify_labels(ml.thread_id, ml.add, ml.remove);
            else
                r = co_await provider.modify_message_labels(ml.thread_id, ml.message_ids, ml.add, ml.remove);
        }

        if (r) {
            if (send) {
                message::OutboxSent sent{row.account_id, send->local_thread_id, std::nullopt};
                if (send->actioned_thread_id) {
                    const AccountId owner(send->actioned_account_id.value_or(row.account_id.str()));
                    sent.actioned.emplace(owner, ThreadId(*send->actioned_thread_id));
                }
                out.sent.push_back(std::move(sent));
                auto done = co_await finish_sent(store, row.id, row.account_id, ThreadId(send->local_thread_id));
                if (!done) {
                    log()->warn("outbox row {} was sent but could not be removed: {}", row.id,
                                done.error().display());
                    if (memory) {
                        std::lock_guard lock(memory->mutex);
                        memory->sent.insert(row.id);
                    }
                }
            } else {
                (void)co_await store.finish_label_change(row.id, row.account_id,
                                                         std::get<store::outbox::ModifyLabels>(row.op));
            }
            ++out.processed;
            continue;
        }

        const core::AppError& error = r.error();
        if (core::error::is_offline(error)) {
            const std::int64_t next = now + store::outbox::retry_delay(row.attempts);
            (void)co_await store.record_outbox_failure(row.id, next, error.display());
            out.online = false;
            stopped.insert(row.account_id);
            continue;
        }

        log()->warn("abandoning outbox op {} after permanent error: {}", row.id, error.display());
        if (send) {
            out.refused.push_back(error.display());
            auto done = co_await finish_refused(store, row.id, row.account_id, ThreadId(send->local_thread_id),
                                                refused_snippet(error));
            if (!done) (void)co_await store.delete_outbox(row.id);
        } else {
            (void)co_await store.delete_outbox(row.id);
        }
        ++out.processed;
    }

    auto count = co_await store.count_outbox();
    out.remaining = count && *count > 0 ? static_cast<std::uint64_t>(*count) : 0;
    co_return out;
}

asio::awaitable<core::Result<void>> queue_send(store::Store store, AccountId account, core::types::Thread placeholder,
                                               core::draft::Draft draft,
                                               std::optional<std::pair<AccountId, ThreadId>> actioned,
                                               std::int64_t now) {
    std::vector<core::types::Label> labels;
    labels.push_back(outbox_label());
    (void)co_await store.upsert_labels(account, std::move(labels));
    store::outbox::Send send{std::move(draft), placeholder.id.str(), std::nullopt, std::nullopt};
    if (actioned) {
        send.actioned_thread_id = actioned->second.str();
        send.actioned_account_id = actioned->first.str();
    }
    auto op = [account = std::move(account), placeholder = std::move(placeholder), send = std::move(send),
               now](db::Connection& c) {
        return db::in_transaction(c, db::Transaction::Mode::Immediate, [&](db::Connection& conn) -> core::Result<void> {
            CORE_TRY_VOID(store::messages::upsert_threads(conn, account, {placeholder}));
            CORE_TRY(row, store::outbox::enqueue(conn, account, send, now));
            (void)row;
            return {};
        });
    };
    co_return co_await store.with_conn(std::move(op));
}

Task App::maybe_drain() {
    if (draining || mail_providers.empty()) return Task::none();
    draining = true;
    if (!drain_memory) drain_memory = std::make_shared<DrainMemory>();
    return Task::perform(drain_outbox(store, mail_providers, drain_memory, now()), [](DrainResult r) {
        return Message(m::OutboxDrained{r.remaining, r.processed, r.online, std::move(r.refused), std::move(r.sent)});
    });
}

Task App::queue_send(const AccountId& account, core::types::Thread placeholder, core::draft::Draft draft,
                     std::optional<std::pair<AccountId, ThreadId>> actioned) {
    // The result carries the message back, so a failed write can give the form its text.
    m::SendQueued back{core::Result<void>(), account, placeholder.id.str(), draft, actioned};
    return Task::perform(app::queue_send(store, account, std::move(placeholder), std::move(draft), std::move(actioned),
                                         now()),
                         [back = std::move(back)](auto r) {
                             m::SendQueued queued = back;
                             queued.result = std::move(r);
                             return Message(std::move(queued));
                         });
}

core::types::Thread App::outbox_placeholder(const std::vector<core::types::Account>& accounts,
                                            const AccountId& account, const std::string& placeholder_id,
                                            const core::draft::Draft& draft) {
    core::types::Address from;
    for (const auto& a : accounts) {
        if (a.id == account) {
            from = core::types::Address{a.display_name, a.email};
            break;
        }
    }
    auto addresses = [](const std::vector<std::string>& texts) {
        std::vector<core::types::Address> out;
        for (const auto& t : texts) out.push_back(core::types::Address{std::nullopt, trim(t)});
        return out;
    };
    std::string snippet;
    std::string_view body = draft.body;
    while (true) {
        const auto nl = body.find('\n');
        std::string_view line = body.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!trim(line).empty()) {
            snippet = first_chars(line, 140);
            break;
        }
        if (nl == std::string_view::npos) break;
        body.remove_prefix(nl + 1);
    }
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const ThreadId id(placeholder_id);
    core::types::Thread t;
    t.account_id = account;
    t.id = id;
    t.subject = draft.subject;
    t.snippet = snippet;
    t.participants = addresses(draft.to);
    t.message_count = 1;
    t.last_message_date = now;
    t.label_ids = {LabelId("OUTBOX")};
    core::types::Message msg;
    msg.id = MessageId(fmt::format("{}:0", placeholder_id));
    msg.thread_id = id;
    msg.from = from;
    msg.to = addresses(draft.to);
    msg.cc = addresses(draft.cc);
    msg.subject = draft.subject;
    msg.snippet = snippet;
    msg.body_text = draft.body;
    msg.date = now;
    msg.label_ids = {LabelId("OUTBOX")};
    t.messages.push_back(std::move(msg));
    return t;
}

}  // namespace app
