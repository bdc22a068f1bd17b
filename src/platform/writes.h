#pragma once
// The writes to disk the program has asked for and that have not ended yet, counted for
// the whole process, so that ending it can let them finish. The store counts each of
// its writes from the call that asks for it (before anything is awaited) until its
// transaction has ended; the toolkit counts each task it starts until the task's first
// step has run, the step in which a task asks for the writes it makes at once. Work
// that waits on the network first is not counted until it gets to its writes.

#include <chrono>
#include <cstddef>

namespace platform::writes {

// One write on its way, from its making until it is done or destroyed.
class Pending {
public:
    Pending();
    Pending(Pending&& o) noexcept;
    Pending& operator=(Pending&& o) noexcept;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending();
    // Ends the count now (once).
    void done();

private:
    bool counted_ = false;
};

// The longest one write may have to wait before it can start (another program holding
// the database's lock). The longest allowed so far counts.
void allow_wait(std::chrono::milliseconds longest);

// How many writes are on their way now.
std::size_t on_their_way();

// Waits until no write is on its way, for at most the longest allowed wait and a second
// more, and returns how many were still on their way then. From its call on, ending()
// is true.
std::size_t finish();

// The process is ending: a write that fails now is given up for good.
bool ending();

}  // namespace platform::writes
