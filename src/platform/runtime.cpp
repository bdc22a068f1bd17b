/*
 * Builds the two thread pools behind the process-wide runtime, and a coroutine lock made from a
 * channel with room for one message: a stored message means the lock is held.
 */
#include "platform/runtime.h"

#include <algorithm>
#include <thread>

namespace platform::runtime {

Runtime::Runtime(std::size_t workers, std::size_t blocking) : workers_(workers), blocking_(blocking) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    workers_.join();
    blocking_.join();
}

Runtime& get() {
    // Never destroyed: detached tasks may still run while static objects go away.
    static Runtime* rt = [] {
        // hardware_concurrency may give 0 when the number of cores is unknown; two workers are
        // then started.
        std::size_t n = std::max(2u, std::thread::hardware_concurrency());
        return new Runtime(n, 32);
    }();
    return *rt;
}

AsyncMutex::AsyncMutex() : slot_(get().executor(), 1) {}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    co_await slot_.async_send(boost::system::error_code{}, asio::use_awaitable);
    co_return Guard(this);
}

AsyncMutex::Guard AsyncMutex::try_lock() {
    if (slot_.try_send(boost::system::error_code{})) return Guard(this);
    return Guard();
}

void AsyncMutex::release() {
    slot_.try_receive([](boost::system::error_code) {});
}

}  // namespace platform::runtime
