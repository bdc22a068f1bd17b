#pragma once
// Optimistic mail changes: the serial queue that keeps one account's store changes in
// the order the user made them, the task body that records a label change, and the
// helpers undo uses.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "app/state.h"

namespace app {

// Store changes of one account run one at a time, in the order their turns were
// taken. A turn is taken on the main thread when the action happens, so the order is
// the user's; the task waits for its turn before it touches the store. A turn ends when
// it is destroyed: after its task ran, or when its task is dropped without running, so
// a task that never runs cannot stall the queue.
class MutationQueue : public std::enable_shared_from_this<MutationQueue> {
public:
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& o) noexcept : queue_(std::move(o.queue_)), number_(o.number_) {}
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        ~Turn();
        // Resumes once every earlier turn has ended.
        asio::awaitable<void> wait() const;

    private:
        friend class MutationQueue;
        Turn(std::shared_ptr<MutationQueue> q, std::uint64_t n) : queue_(std::move(q)), number_(n) {}
        std::shared_ptr<MutationQueue> queue_;
        std::uint64_t number_ = 0;
    };

    Turn take();

private:
    void finish(std::uint64_t number);

    std::mutex mutex_;
    std::uint64_t issued_ = 0;
    std::uint64_t head_ = 0;  // the oldest turn not ended
    std::set<std::uint64_t> ended_;
    std::map<std::uint64_t, std::function<void()>> waiting_;
};

// Applies the label change to the stored thread and, with a provider, queues it for the
// server, both in one transaction.
asio::awaitable<core::Result<void>> confirm_mutation(AccountId account, ThreadId thread, std::vector<LabelId> add,
                                                     std::vector<LabelId> remove, store::Store store,
                                                     bool has_provider, std::int64_t now);

// The same after waiting for its turn in the account's queue.
asio::awaitable<core::Result<void>> confirm_mutation_in_turn(MutationQueue::Turn turn, AccountId account,
                                                             ThreadId thread, std::vector<LabelId> add,
                                                             std::vector<LabelId> remove, store::Store store,
                                                             bool has_provider, std::int64_t now);

// A confirm_mutation task in the account's queue, yielding MutationDone with `tag`.
Task mutation_task(App& app, const AccountId& account, const ThreadId& thread, std::vector<LabelId> add,
                   std::vector<LabelId> remove, std::uint64_t tag);

// What one block did, shared by the block task, its undo and the update step.
struct BlockRecord {
    std::string address;
    // Main thread only: whether the action put the address into App::blocked, and the
    // other listed threads the store's archiving took out of the list.
    bool added_locally = false;
    std::vector<std::pair<std::size_t, core::types::Thread>> removed_rows;
    // Written by the block task, read by the undo task after it (the queue orders them).
    std::mutex mutex;
    bool done = false;
    bool added_in_store = false;
    std::vector<ThreadId> archived;
};

// The thread the triage actions work on: the open thread's list entry in the reader,
// else the selected entry; none when there is no such entry.
std::optional<std::size_t> target_index(const App& app);
// After a thread left the list at `removed`: the selection stays inside the list, and
// when the reader was showing, the thread that moved up opens (or the reader closes).
Task after_removal(App& app, std::size_t removed, bool was_reader);

// The thread and all its messages read: no unread flag, no "UNREAD" label.
void mark_thread_read(core::types::Thread& thread);

// The change that takes a thread from after (add, remove) back to `before`: labels
// that were added and not there before come off, labels that were removed and were
// there go back. STARRED and UNREAD count as there when the flags say so.
struct LabelChange {
    std::vector<LabelId> add;
    std::vector<LabelId> remove;
    bool empty() const { return add.empty() && remove.empty(); }
    bool operator==(const LabelChange&) const = default;
};
LabelChange inverse_change(const core::types::Thread& before, const std::vector<LabelId>& add,
                           const std::vector<LabelId>& remove);

}  // namespace app
