/*
 * Runs the writes of one account in call order by numbering them. Lanes::take finds or creates the
 * account's lane and draws the next number; Turn::wait resumes if that number is at head_, else
 * parks a callback. Destroying a turn calls finish, which advances head_ and fires the callback
 * parked there.
 */
#include "store/lanes.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace store::detail {

namespace asio = boost::asio;

Turn Lane::take() {
    std::lock_guard lock(mutex_);
    return Turn(shared_from_this(), issued_++);
}

Turn::~Turn() {
    if (lane_) lane_->finish(number_);
}

// Not a coroutine: g++ 12 destroys a lambda temporary inside a co_await expression
// twice, which here released the lane one time too many.
asio::awaitable<void> Turn::wait() const {
    auto initiate = [lane = lane_, n = number_](auto handler) {
        // std::function needs a copyable callable and the handler is move-only, so a shared_ptr
        // holds it.
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [h] {
            auto ex = asio::get_associated_executor(*h);
            asio::post(ex, std::move(*h));
        };
        if (!lane) {
            resume();
            return;
        }
        // Checking head_ and parking share one lock; otherwise finish could reach this number in
        // between and the waiter would never wake.
        std::unique_lock lock(lane->mutex_);
        if (lane->head_ == n) {
            lock.unlock();
            resume();
            return;
        }
        lane->waiting_[n] = std::move(resume);
    };
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate), asio::use_awaitable);
}

void Lane::finish(std::uint64_t number) {
    std::function<void()> next;
    {
        std::lock_guard lock(mutex_);
        // Turns may end out of order: with head_ at 3 and 4 already ended, ending 3 moves head_ to
        // 5.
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

Turn Lanes::take(const std::string& account) {
    std::shared_ptr<Lane> lane;
    {
        std::lock_guard lock(mutex_);
        auto& slot = lanes_[account];
        if (!slot) slot = std::make_shared<Lane>();
        lane = slot;
    }
    return lane->take();
}

}  // namespace store::detail
