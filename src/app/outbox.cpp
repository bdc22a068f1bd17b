// The outbox: queued label changes and messages go to the server in a background drain
// pass; a queued message shows meanwhile as a placeholder thread under OUTBOX.

#include "app/outbox.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <variant>

#include "core/log.h"
#include "core/text.h"
#include "platform/outstanding.h"
#include "store/outbox.h"

namespace app {

namespace m = message;
using store::outbox::OutboxEntry;

namespace {

const auto& log() {
    static auto logger = core::log::get("app::outbox");
    return logger;
}

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < s.size() && count < n; ++count) i += core::text::decode_utf8(s, i).len;
    return std::string(s.substr(0, i));
}

bool is_placeholder(const ThreadId& thread) { return thread.value.starts_with("outbox:"); }

// A message whose placeholder the user trashed is not to be sent. Rows queued by
// earlier versions may have no placeholder at all: they still go.
asio::awaitable<bool> still_wanted(store::Store& store, const AccountId& account, const ThreadId& placeholder) {
    auto stored = co_await store.get_thread(account, placeholder);
    if (!stored || !*stored) co_return true;
    const auto& labels = (*stored)->label_ids;
    co_return std::find(labels.begin(), labels.end(), LabelId("TRASH")) == labels.end();
}

struct Lane {
    store::Store store;
    AccountId account;
    MailProviders providers;
    std::set<std::int64_t> owed;
    // UTC seconds now: read again for each row, because the sends before it take time.
    std::function<std::int64_t()> clock;
    DrainResult out;
};

enum class Step { Next, StopAccount };

// What follows a successful send, before the session with the server ends: the row and
// the placeholder go before anything else can fail, so the message is never sent again.
asio::awaitable<void> sent(Lane& lane, const OutboxEntry& row, const store::outbox::Send& send) {
    m::OutboxSent done{row.account_id, send.local_thread_id, std::nullopt};
    if (send.actioned_thread_id) {
        const AccountId owner(send.actioned_account_id.value_or(row.account_id.str()));
        done.actioned.emplace(owner, ThreadId(*send.actioned_thread_id));
    }
    lane.out.sent.push_back(std::move(done));
    auto finished = co_await lane.store.finish_sent(row.id, row.account_id, ThreadId(send.local_thread_id));
    if (!finished) {
        log()->warn("outbox row {} was sent but could not be removed: {}", row.id, finished.error().display());
        lane.owed.insert(row.id);
    }
}

// A row that went out earlier in this run: only its removal is still owed.
asio::awaitable<void> settle_owed(Lane& lane, const OutboxEntry& row) {
    const auto* send = std::get_if<store::outbox::Send>(&row.op);
    const ThreadId placeholder(send ? send->local_thread_id : std::string());
    if (co_await lane.store.finish_sent(row.id, row.account_id, placeholder)) {
        lane.owed.erase(row.id);
        ++lane.out.processed;
    }
}

asio::awaitable<void> failed(Lane& lane, const OutboxEntry& row, const core::AppError& error) {
    const auto* send = std::get_if<store::outbox::Send>(&row.op);
    log()->warn("abandoning outbox op {} after permanent error: {}", row.id, error.display());
    if (send) {
        lane.out.refused.push_back(error.display());
        auto done = co_await lane.store.finish_refused(row.id, row.account_id, ThreadId(send->local_thread_id),
                                                       refused_snippet(error));
        if (!done) (void)co_await lane.store.delete_outbox(row.id);
    } else {
        (void)co_await lane.store.delete_outbox(row.id);
    }
    ++lane.out.processed;
}

// One row of the lane; StopAccount holds back the account's later rows for this pass.
asio::awaitable<Step> perform(Lane& lane, const OutboxEntry& row) {
    const auto* send = std::get_if<store::outbox::Send>(&row.op);
    // A message being handed to the server is let finish when the program ends, until
    // its result is recorded; counted before the end is looked at, so that one started
    // is always waited for, and none is started once the program is ending (nor any
    // other row: its claim would hold it back at the next start).
    std::optional<platform::outstanding::Work> sending;
    if (send) sending.emplace();
    if (platform::outstanding::ending()) co_return Step::StopAccount;
    if (lane.owed.contains(row.id)) {
        co_await settle_owed(lane, row);
        co_return Step::Next;
    }
    auto it = lane.providers.find(row.account_id);
    const auto* labels = std::get_if<store::outbox::ModifyLabels>(&row.op);
    // Rows of a removed account, and changes to a placeholder the server never had.
    if (it == lane.providers.end() || !it->second || (labels && is_placeholder(labels->thread_id))) {
        (void)co_await lane.store.delete_outbox(row.id);
        ++lane.out.processed;
        co_return Step::Next;
    }
    // Another program on this store performs it: the account's later rows wait for it.
    // The claim runs from now, not from the start of the pass: after slow sends before
    // it, a claim timed from then could already have run out.
    const std::int64_t now = lane.clock();
    auto claimed = co_await lane.store.claim_outbox(row.id, now, now + kDrainClaimSeconds);
    if (!claimed || !*claimed) co_return Step::StopAccount;
    if (send && !co_await still_wanted(lane.store, row.account_id, ThreadId(send->local_thread_id))) {
        (void)co_await lane.store.delete_outbox(row.id);
        ++lane.out.processed;
        co_return Step::Next;
    }

    provider::MailProvider& provider = *it->second;
    // Not a conditional expression: g++ 12 destroys the arguments of a coroutine call
    // inside one twice.
    core::Result<void> r;
    if (send) {
        r = co_await provider.send_recorded(send->draft, [&]() { return sent(lane, row, *send); });
    } else if (labels->message_ids.empty()) {
        r = co_await provider.modify_labels(labels->thread_id, labels->add, labels->remove);
    } else {
        r = co_await provider.modify_message_labels(labels->thread_id, labels->message_ids, labels->add,
                                                    labels->remove);
    }
    if (r) {
        if (!send) (void)co_await lane.store.finish_label_change(row.id, row.account_id, *labels);
        ++lane.out.processed;
        co_return Step::Next;
    }
    if (core::error::is_offline(r.error())) {
        const std::int64_t next = now + store::outbox::retry_delay(row.attempts);
        (void)co_await lane.store.record_outbox_failure(row.id, next, r.error().display());
        lane.out.online = false;
        co_return Step::StopAccount;
    }
    co_await failed(lane, row, r.error());
    co_return Step::Next;
}

// The rows of accounts that have no provider any more, for the lane that sweeps them.
asio::awaitable<std::vector<OutboxEntry>> orphans(store::Store& store, const MailProviders& providers,
                                                  std::int64_t now) {
    auto listed = co_await store.list_due_outbox(now, std::numeric_limits<std::int64_t>::max());
    std::vector<OutboxEntry> out;
    if (!listed) co_return out;
    for (auto& row : *listed) {
        auto it = providers.find(row.account_id);
        if (it != providers.end() && it->second) continue;
        out.push_back(std::move(row));
        if (out.size() == static_cast<std::size_t>(kDrainBatch)) break;
    }
    co_return out;
}

}  // namespace

core::types::Label outbox_label() { return {LabelId("OUTBOX"), "Outbox", core::types::LabelKind::System}; }

std::string refused_snippet(const core::error::AppError& error) { return fmt::format("Not sent: {}", error.display()); }

asio::awaitable<DrainResult> drain_outbox(store::Store store, AccountId account, MailProviders providers,
                                          std::set<std::int64_t> owed, bool sweep,
                                          std::function<std::int64_t()> clock) {
    const std::int64_t now = clock();
    Lane lane{std::move(store), std::move(account), std::move(providers), std::move(owed), std::move(clock), {}};
    std::vector<OutboxEntry> rows;
    if (sweep) rows = co_await orphans(lane.store, lane.providers, now);
    auto own = co_await lane.store.list_due_outbox_of(lane.account, now, kDrainBatch);
    if (own) std::move(own->begin(), own->end(), std::back_inserter(rows));

    std::set<AccountId> stopped;
    for (const auto& row : rows) {
        if (stopped.contains(row.account_id)) continue;
        if (co_await perform(lane, row) == Step::StopAccount) stopped.insert(row.account_id);
    }

    auto count = co_await lane.store.count_outbox();
    lane.out.remaining = count && *count > 0 ? static_cast<std::uint64_t>(*count) : 0;
    lane.out.account = lane.account;
    lane.out.owed = std::move(lane.owed);
    co_return std::move(lane.out);
}

asio::awaitable<core::Result<void>> queue_send(store::Store store, AccountId account, core::types::Thread placeholder,
                                               core::draft::Draft draft,
                                               std::optional<std::pair<AccountId, ThreadId>> actioned,
                                               std::int64_t now) {
    store::outbox::Send send{std::move(draft), placeholder.id.str(), std::nullopt, std::nullopt};
    if (actioned) {
        send.actioned_thread_id = actioned->second.str();
        send.actioned_account_id = actioned->first.str();
    }
    co_return co_await store.queue_send(std::move(account), std::move(placeholder), std::move(send), now);
}

Task App::maybe_drain() {
    std::vector<Task> lanes;
    for (const auto& [account, provider] : mail_providers) {
        const std::optional<Tag> tag = runs.start_lane(account);
        if (!tag) continue;
        auto owed = runs.find(account)->drain.owed;  // start_lane found the run
        // The first lane started also clears the rows of accounts signed out since.
        const bool sweep = lanes.empty();
        const std::uint64_t sign_in = runs.sign_in(account);
        // Signing out aborts the lane: at most the row on the wire then completes.
        lanes.push_back(until_sign_out(
            account, *tag,
            Task::perform(drain_outbox(store, account, mail_providers, std::move(owed), sweep,
                                       [s = settings] { return s.now(); }),
                          [sign_in, tag = *tag](DrainResult r) {
                              return Message(m::OutboxDrained{r.remaining, r.processed, r.online, std::move(r.refused),
                                                              std::move(r.sent), std::move(r.account),
                                                              std::move(r.owed), sign_in, tag});
                          })));
    }
    return Task::batch(std::move(lanes));
}

Task App::queue_send(const AccountId& account, core::types::Thread placeholder, core::draft::Draft draft,
                     std::optional<std::pair<AccountId, ThreadId>> actioned) {
    // The result carries the message back, so a failed write can give the form its text.
    m::SendQueued back{core::Result<void>(), account, placeholder.id.str(), draft, actioned};
    return Task::perform(
        app::queue_send(store, account, std::move(placeholder), std::move(draft), std::move(actioned), now()),
        [back = std::move(back)](auto r) {
            m::SendQueued queued = back;
            queued.result = std::move(r);
            return Message(std::move(queued));
        });
}

core::types::Thread App::outbox_placeholder(const std::vector<core::types::Account>& accounts, const AccountId& account,
                                            const std::string& placeholder_id, const core::draft::Draft& draft,
                                            std::int64_t now) {
    core::types::Address from;
    for (const auto& a : accounts) {
        if (a.id == account) {
            from = core::types::Address{a.display_name, a.email};
            break;
        }
    }
    auto addresses = [](const std::vector<std::string>& texts) {
        std::vector<core::types::Address> out;
        for (const auto& t : texts) out.push_back(core::types::Address{std::nullopt, std::string(core::text::trim(t))});
        return out;
    };
    std::string snippet;
    std::string_view body = draft.body;
    while (true) {
        const auto nl = body.find('\n');
        std::string_view line = body.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!core::text::trim(line).empty()) {
            snippet = first_chars(line, 140);
            break;
        }
        if (nl == std::string_view::npos) break;
        body.remove_prefix(nl + 1);
    }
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
