#include "platform/outstanding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::outstanding::Work;

TEST(OutstandingWork, CountsFromItsMakingUntilDoneOrDestroyedAndMovesCountOnce) {
    const std::size_t before = platform::outstanding::count();
    {
        Work a;
        std::optional<Work> b(std::in_place);
        EXPECT_EQ(platform::outstanding::count(), before + 2);
        Work moved(std::move(a));
        EXPECT_EQ(platform::outstanding::count(), before + 2);
        moved = std::move(*b);  // ends the one it held
        EXPECT_EQ(platform::outstanding::count(), before + 1);
        b.reset();
        moved.done();
        moved.done();
        EXPECT_EQ(platform::outstanding::count(), before);
        std::vector<Work> many(3);
        EXPECT_EQ(platform::outstanding::count(), before + 3);
    }
    EXPECT_EQ(platform::outstanding::count(), before);
}

// One process, so one ending: the cases run in this order in a single test.
TEST(OutstandingWork, TheEndWaitsForWorkOnItsWayAndNoLongerThanItsBound) {
    platform::outstanding::set_wait(500ms);
    EXPECT_FALSE(platform::outstanding::ending());

    // Work that ends 300 ms later on another thread is waited for.
    auto late = std::make_unique<Work>();
    std::thread finisher([&] {
        std::this_thread::sleep_for(300ms);
        late.reset();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::outstanding::finish(), 0u);
    auto took = std::chrono::steady_clock::now() - start;
    finisher.join();
    EXPECT_GE(took, 250ms);
    EXPECT_TRUE(platform::outstanding::ending());

    // Nothing on its way: no wait at all.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::outstanding::finish(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // far below the bound

    // One that never ends is given up once the wait set and a second have passed.
    Work stuck;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::outstanding::finish(), 1u);
    took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 5s);
}

}  // namespace
