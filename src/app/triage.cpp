// Optimistic mail changes and undo: archive, trash, star and read state change the list
// at once and take the undo slot; their store change runs in the account's serial
// queue, and undo puts the store and the server back where the thread was.

#include "app/triage.h"

#include <algorithm>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "app/keys.h"
#include "app/reader.h"
#include "store/blocklist.h"
#include "store/messages.h"
#include "store/outbox.h"
#include "store/thread_state.h"

namespace app {

namespace m = message;

// --- the serial queue

MutationQueue::Turn MutationQueue::take() {
    std::lock_guard lock(mutex_);
    return Turn(shared_from_this(), issued_++);
}

MutationQueue::Turn::~Turn() {
    if (queue_) queue_->finish(number_);
}

// Not a coroutine: g++ 12 destroys a lambda temporary inside a co_await expression
// twice, which here released the queue one time too many.
asio::awaitable<void> MutationQueue::Turn::wait() const {
    auto initiate = [q = queue_, n = number_](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [h] {
            auto ex = asio::get_associated_executor(*h);
            asio::post(ex, std::move(*h));
        };
        if (!q) {
            resume();
            return;
        }
        std::unique_lock lock(q->mutex_);
        if (q->head_ == n) {
            lock.unlock();
            resume();
            return;
        }
        q->waiting_[n] = std::move(resume);
    };
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate), asio::use_awaitable);
}

void MutationQueue::finish(std::uint64_t number) {
    std::function<void()> next;
    {
        std::lock_guard lock(mutex_);
        ended_.insert(number);
        while (ended_.erase(head_)) ++head_;
        auto it = waiting_.find(head_);
        if (it != waiting_.end()) {
            next = std::move(it->second);
            waiting_.erase(it);
        }
    }
    if (next) next();
}

// --- task bodies

asio::awaitable<core::Result<void>> confirm_mutation(AccountId account, ThreadId thread, std::vector<LabelId> add,
                                                     std::vector<LabelId> remove, store::Store store,
                                                     bool has_provider, std::int64_t now) {
    auto op = [account = std::move(account), thread = std::move(thread), add = std::move(add),
               remove = std::move(remove), has_provider, now](store::db::Connection& c) -> core::Result<void> {
        return store::db::in_transaction(
            c, store::db::Transaction::Mode::Immediate, [&](store::db::Connection& conn) -> core::Result<void> {
                CORE_TRY_VOID(store::messages::modify_labels(conn, account, thread, add, remove));
                if (has_provider) {
                    CORE_TRY(row, store::outbox::enqueue(conn, account,
                                                         store::outbox::ModifyLabels{thread, add, remove}, now));
                    (void)row;
                }
                return {};
            });
    };
    co_return co_await store.with_conn(std::move(op));
}

asio::awaitable<core::Result<void>> confirm_mutation_in_turn(MutationQueue::Turn turn, AccountId account,
                                                             ThreadId thread, std::vector<LabelId> add,
                                                             std::vector<LabelId> remove, store::Store store,
                                                             bool has_provider, std::int64_t now) {
    co_await turn.wait();
    co_return co_await confirm_mutation(std::move(account), std::move(thread), std::move(add), std::move(remove),
                                        std::move(store), has_provider, now);
}

Task mutation_task(App& app, const AccountId& account, const ThreadId& thread, std::vector<LabelId> add,
                   std::vector<LabelId> remove, std::uint64_t tag) {
    const bool has_provider = app.mail_providers.contains(account);
    return Task::perform(confirm_mutation_in_turn(app.mutation_queue(account).get()->take(), account, thread,
                                                  std::move(add), std::move(remove), app.store, has_provider,
                                                  app.now()),
                         [tag](auto r) { return Message(m::MutationDone{std::move(r), tag}); });
}

void mark_thread_read(core::types::Thread& thread) {
    const LabelId unread("UNREAD");
    thread.unread = false;
    std::erase(thread.label_ids, unread);
    for (auto& msg : thread.messages) {
        msg.unread = false;
        std::erase(msg.label_ids, unread);
    }
}

LabelChange inverse_change(const core::types::Thread& before, const std::vector<LabelId>& add,
                           const std::vector<LabelId>& remove) {
    auto had = [&](const LabelId& l) {
        if (l.value == "STARRED") return before.starred;
        if (l.value == "UNREAD") return before.unread;
        return std::find(before.label_ids.begin(), before.label_ids.end(), l) != before.label_ids.end();
    };
    LabelChange out;
    for (const auto& l : add)
        if (!had(l)) out.remove.push_back(l);
    for (const auto& l : remove)
        if (had(l)) out.add.push_back(l);
    return out;
}

// --- shared by the triage, hide and block actions

std::optional<std::size_t> target_index(const App& app) {
    if (app.base_view_kind == ViewKind::Reader && app.reader_thread) {
        for (std::size_t i = 0; i < app.threads.size(); ++i)
            if (app.threads[i].id == app.reader_thread->id) return i;
        return std::nullopt;
    }
    if (app.selection < app.threads.size()) return app.selection;
    return std::nullopt;
}

Task after_removal(App& app, std::size_t removed, bool was_reader) {
    if (app.selection >= app.threads.size()) app.selection = app.threads.empty() ? 0 : app.threads.size() - 1;
    if (!was_reader) return Task::none();
    if (!app.threads.empty()) {
        app.selection = std::min(app.threads.size() - 1, removed);
        return app.open_thread(app.threads[app.selection].id);
    }
    app.reader_thread.reset();
    app.view_kind = ViewKind::Inbox;
    app.base_view_kind = ViewKind::Inbox;
    return Task::none();
}

std::shared_ptr<MutationQueue> App::mutation_queue(const AccountId& account) {
    auto& q = mutation_queues[account];
    if (!q) q = std::make_shared<MutationQueue>();
    return q;
}

std::uint64_t App::take_undo_slot(UndoEntry entry, std::shared_ptr<BlockRecord> block) {
    const std::uint64_t tag = ++last_mutation_tag;
    in_flight[tag] = PendingChange{entry, block};
    undo = std::move(entry);
    undo_tag = tag;
    undo_add.clear();
    undo_remove.clear();
    undo_block = std::move(block);
    return tag;
}

namespace {

// Puts back what a failed change did to the state shown.
void revert_shown(App& app, UndoEntry entry, const std::shared_ptr<BlockRecord>& block) {
    if (entry.blocked_email && (!block || block->added_locally)) std::erase(app.blocked, *entry.blocked_email);
    if (entry.clear_state) app.thread_states.erase(entry.thread.id);
    app.restore_entry(std::move(entry));
}

}  // namespace

bool App::settle_mutation(std::uint64_t tag, bool failed) {
    if (tag == 0) return false;
    auto it = in_flight.find(tag);
    if (it == in_flight.end()) return false;  // undone meanwhile, or settled already
    PendingChange pending = std::move(it->second);
    in_flight.erase(it);
    if (!failed) return false;
    if (undo && undo_tag == tag) {
        rollback_undo();
    } else {
        revert_shown(*this, std::move(pending.entry), pending.block);
    }
    return true;
}

// --- the actions

Task App::triage_remove(const std::string& description, std::vector<LabelId> add, std::vector<LabelId> remove) {
    const auto i = target_index(*this);
    if (!i) return Task::none();
    const bool was_reader = base_view_kind == ViewKind::Reader;
    core::types::Thread snapshot = threads[*i];
    threads.erase(threads.begin() + static_cast<std::ptrdiff_t>(*i));
    const std::uint64_t tag = take_undo_slot(UndoEntry{description, snapshot, std::nullopt, *i, true, false});
    undo_add = add;
    undo_remove = remove;
    if (selection >= threads.size()) selection = threads.empty() ? 0 : threads.size() - 1;
    status = fmt::format("{} — Undo ({})", description, keys::keys_of(command::Action::Undo));
    std::vector<Task> tasks;
    tasks.push_back(mutation_task(*this, snapshot.account_id, snapshot.id, std::move(add), std::move(remove), tag));
    tasks.push_back(after_removal(*this, *i, was_reader));
    return Task::batch(std::move(tasks));
}

Task App::toggle_star() {
    const auto i = target_index(*this);
    if (!i) return Task::none();
    core::types::Thread& entry = threads[*i];
    core::types::Thread snapshot = entry;
    const bool was_starred = entry.starred;
    entry.starred = !was_starred;
    if (reader_thread && reader_thread->id == entry.id) reader_thread->starred = entry.starred;
    const std::uint64_t tag = take_undo_slot(UndoEntry{"Star", snapshot, std::nullopt, *i, false, false});
    std::vector<LabelId> add, remove;
    if (was_starred) {
        remove.push_back(LabelId("STARRED"));
        status = "Unstarred";
    } else {
        add.push_back(LabelId("STARRED"));
        status = "Starred";
    }
    undo_add = add;
    undo_remove = remove;
    return mutation_task(*this, snapshot.account_id, snapshot.id, std::move(add), std::move(remove), tag);
}

Task App::set_unread(bool unread) {
    const auto i = target_index(*this);
    if (!i) return Task::none();
    core::types::Thread& entry = threads[*i];
    core::types::Thread snapshot = entry;
    auto apply = [unread](core::types::Thread& t) {
        t.unread = unread;
        for (auto& msg : t.messages) msg.unread = unread;
    };
    apply(entry);
    if (reader_thread && reader_thread->id == entry.id) apply(*reader_thread);
    const std::uint64_t tag = take_undo_slot(UndoEntry{"Read state", snapshot, std::nullopt, *i, false, false});
    std::vector<LabelId> add, remove;
    if (unread) {
        add.push_back(LabelId("UNREAD"));
        status = "Marked unread";
    } else {
        remove.push_back(LabelId("UNREAD"));
        status = "Marked read";
    }
    undo_add = add;
    undo_remove = remove;
    return mutation_task(*this, snapshot.account_id, snapshot.id, std::move(add), std::move(remove), tag);
}

namespace {

// Undo of a block, after the block: the address leaves the store's list only when the
// block put it there. Yields the list as stored.
asio::awaitable<core::Result<std::vector<std::string>>> unblock_in_turn(MutationQueue::Turn turn,
                                                                        store::Store store,
                                                                        std::shared_ptr<BlockRecord> record) {
    co_await turn.wait();
    bool added = false;
    std::string address;
    {
        std::lock_guard lock(record->mutex);
        added = record->done && record->added_in_store;
        address = record->address;
    }
    if (added) co_return co_await store.unblock_sender(std::move(address));
    co_return co_await store.list_blocked();
}

// Undo of a block: every thread the block archived goes back to the inbox, in one
// transaction with its queued change.
asio::awaitable<core::Result<void>> reinbox_in_turn(MutationQueue::Turn turn, store::Store store, AccountId account,
                                                    std::shared_ptr<BlockRecord> record, bool has_provider,
                                                    std::int64_t now) {
    co_await turn.wait();
    std::vector<ThreadId> ids;
    {
        std::lock_guard lock(record->mutex);
        if (record->done) ids = record->archived;
    }
    if (ids.empty()) co_return core::Result<void>();
    auto op = [account = std::move(account), ids = std::move(ids), has_provider,
               now](store::db::Connection& c) -> core::Result<void> {
        return store::db::in_transaction(
            c, store::db::Transaction::Mode::Immediate, [&](store::db::Connection& conn) -> core::Result<void> {
                const std::vector<LabelId> inbox{LabelId("INBOX")};
                for (const auto& id : ids) {
                    CORE_TRY_VOID(store::messages::modify_labels(conn, account, id, inbox, {}));
                    if (has_provider) {
                        CORE_TRY(row,
                                 store::outbox::enqueue(conn, account, store::outbox::ModifyLabels{id, inbox, {}}, now));
                        (void)row;
                    }
                }
                return {};
            });
    };
    co_return co_await store.with_conn(std::move(op));
}

asio::awaitable<core::Result<void>> unhide_in_turn(MutationQueue::Turn turn, store::Store store, AccountId account,
                                                   ThreadId thread, bool has_provider, std::int64_t now) {
    co_await turn.wait();
    co_return co_await store.unhide_thread(std::move(account), std::move(thread), has_provider, now);
}

}  // namespace

Task App::perform_undo() {
    if (!undo) {
        status = "Nothing to undo";
        return Task::none();
    }
    UndoEntry entry = std::move(*undo);
    undo.reset();
    const std::uint64_t tag = std::exchange(undo_tag, 0);
    std::shared_ptr<BlockRecord> block = std::move(undo_block);
    undo_block.reset();
    const std::vector<LabelId> add = std::exchange(undo_add, {});
    const std::vector<LabelId> remove = std::exchange(undo_remove, {});
    // The change is being undone: a late failure of it has nothing left to roll back.
    in_flight.erase(tag);

    const core::types::Thread snapshot = entry.thread;
    const std::string description = entry.description;
    const AccountId account = snapshot.account_id;
    const bool has_provider = mail_providers.contains(account);
    const bool clear_state = entry.clear_state;
    const std::optional<std::string> blocked_email = entry.blocked_email;
    if (blocked_email && block) {
        // Other threads of the sender that the block's result took out of the list, put
        // back before the thread itself: their places were taken after it had left.
        for (auto& [index, thread] : block->removed_rows) {
            const bool listed = std::any_of(threads.begin(), threads.end(),
                                            [&](const core::types::Thread& t) { return t.id == thread.id; });
            if (!listed) threads.insert(threads.begin() + static_cast<std::ptrdiff_t>(std::min(index, threads.size())),
                                        thread);
        }
        block->removed_rows.clear();
    }
    restore_entry(std::move(entry));
    status = fmt::format("Undid: {}", description);

    if (clear_state) {
        thread_states.erase(snapshot.id);
        return Task::perform(unhide_in_turn(mutation_queue(account)->take(), store, account, snapshot.id,
                                            has_provider, now()),
                             [](auto r) { return Message(m::MutationDone{std::move(r), 0}); });
    }
    if (blocked_email) {
        if (!block) {
            block = std::make_shared<BlockRecord>();
            block->address = *blocked_email;
        }
        if (block->added_locally) std::erase(blocked, *blocked_email);
        auto queue = mutation_queue(account);
        std::vector<Task> tasks;
        tasks.push_back(Task::perform(unblock_in_turn(queue->take(), store, block),
                                      [](auto r) { return Message(m::BlockedLoaded{std::move(r)}); }));
        tasks.push_back(Task::perform(reinbox_in_turn(queue->take(), store, account, block, has_provider, now()),
                                      [](auto r) { return Message(m::MutationDone{std::move(r), 0}); }));
        return Task::batch(std::move(tasks));
    }
    // Archive, trash, star, read state: the stored change goes back too, and the server
    // is told the inverse, so it ends where the thread was put back.
    LabelChange inverse = inverse_change(snapshot, add, remove);
    if (inverse.empty()) return Task::none();
    return mutation_task(*this, account, snapshot.id, std::move(inverse.add), std::move(inverse.remove), 0);
}

void App::rollback_undo() {
    if (!undo) return;
    UndoEntry entry = std::move(*undo);
    undo.reset();
    in_flight.erase(std::exchange(undo_tag, 0));
    std::shared_ptr<BlockRecord> block = std::move(undo_block);
    undo_block.reset();
    undo_add.clear();
    undo_remove.clear();
    revert_shown(*this, std::move(entry), block);
}

void App::restore_entry(UndoEntry entry) {
    auto same = [&](const core::types::Thread& t) { return t.id == entry.thread.id; };
    auto it = std::find_if(threads.begin(), threads.end(), same);
    if (entry.removed) {
        // A reload may have brought the thread back meanwhile: never list it twice.
        if (it != threads.end()) {
            *it = std::move(entry.thread);
            selection = static_cast<std::size_t>(it - threads.begin());
            return;
        }
        const std::size_t at = std::min(entry.index, threads.size());
        threads.insert(threads.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry.thread));
        selection = at;
        return;
    }
    if (it != threads.end()) {
        *it = std::move(entry.thread);
        return;
    }
    const std::size_t at = std::min(entry.index, threads.size());
    threads.insert(threads.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry.thread));
}

}  // namespace app
