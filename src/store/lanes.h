#pragma once
// The store's per-account write order. Every write of an account takes a turn in that
// account's lane at the moment it is called (on the caller's thread, before anything
// is awaited), and its body runs only after every earlier turn of the lane has ended.
// So the writes of one account commit in the order they were called, whichever task
// happens to await first; accounts do not wait for each other. A turn ends when it is
// destroyed: after its body ran, or when the awaitable holding it is dropped unawaited,
// so a write that never runs cannot stall the lane.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace store::detail {

class Lane;

class Turn {
public:
    Turn() = default;
    Turn(std::shared_ptr<Lane> lane, std::uint64_t number) : lane_(std::move(lane)), number_(number) {}
    Turn(Turn&& o) noexcept : lane_(std::move(o.lane_)), number_(o.number_) {}
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn();
    // Resumes once every earlier turn of the lane has ended.
    boost::asio::awaitable<void> wait() const;

private:
    std::shared_ptr<Lane> lane_;
    std::uint64_t number_ = 0;
};

class Lane : public std::enable_shared_from_this<Lane> {
public:
    Turn take();

private:
    friend class Turn;
    void finish(std::uint64_t number);

    std::mutex mutex_;
    std::uint64_t issued_ = 0;
    std::uint64_t head_ = 0;  // the oldest turn not ended
    std::set<std::uint64_t> ended_;
    std::map<std::uint64_t, std::function<void()>> waiting_;
};

// The lanes by account id; a lane lives as long as the store.
class Lanes {
public:
    Turn take(const std::string& account);

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Lane>> lanes_;
};

}  // namespace store::detail
