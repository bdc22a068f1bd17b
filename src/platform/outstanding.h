#pragma once
// The work the program has started and that must not be cut short by the end of the
// process, counted for the whole process, so that ending it can let that work finish:
// each store write from the call that asks for it (before anything is awaited) until its
// transaction has ended; each task the toolkit starts until its first step has run (the
// step in which a task asks for the writes it makes at once); a token file being
// written; a message being handed to the mail server until its result is recorded.
// Work that waits on the network first is not counted until it gets to such a step.

#include <chrono>
#include <cstddef>

namespace platform::outstanding {

// One piece of work on its way, from its making until it is done or destroyed.
class Work {
public:
    Work();
    Work(Work&& o) noexcept;
    Work& operator=(Work&& o) noexcept;
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
    ~Work();
    // Ends the count now (once).
    void done();

private:
    bool counted_ = false;
};

// The longest one piece of work may have to wait before it can start (another program
// holding the database's lock), set once when the program starts. Ending the process
// waits that long and a second more.
void set_wait(std::chrono::milliseconds longest);

// How much work is on its way now.
std::size_t count();

// Waits until no work is on its way, for at most the wait set and a second more, and
// returns how much was still on its way then. From its call on, ending() is true.
std::size_t finish();

// The process is ending: work that fails now is given up for good, and none is to be
// started that the end would have to wait for.
bool ending();

}  // namespace platform::outstanding
