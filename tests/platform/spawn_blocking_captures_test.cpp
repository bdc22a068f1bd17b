#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.h"

namespace {

namespace rt = platform::runtime;
namespace asio = boost::asio;
using core::Result;

// A job owning heap memory must be moved exactly once onto the blocking pool and
// destroyed exactly once; this once corrupted the heap.
TEST(SpawnBlocking, JobsThatOwnMemoryRunAndAreDestroyedOnce) {
    auto witness = std::make_shared<int>(0);
    for (int i = 0; i < 200; ++i) {
        auto r = rt::block_on([](std::shared_ptr<int> w) -> asio::awaitable<Result<std::size_t>> {
            std::vector<std::string> parts{std::string(100, 'a'), std::string(50, 'b')};
            auto job = [parts = std::move(parts), w]() -> Result<std::size_t> {
                return parts[0].size() + parts[1].size();
            };
            co_return co_await rt::spawn_blocking(std::move(job));
        }(witness));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, 150u);
    }
    // The pool's last frame may still be going away on its own thread.
    for (int i = 0; i < 100 && witness.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(witness.use_count(), 1);
}

}  // namespace
