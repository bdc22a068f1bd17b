#include "platform/writes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::writes::Pending;

TEST(PendingWrites, CountFromTheirMakingUntilDoneOrDestroyedAndMovesCountOnce) {
    const std::size_t before = platform::writes::on_their_way();
    {
        Pending a;
        std::optional<Pending> b(std::in_place);
        EXPECT_EQ(platform::writes::on_their_way(), before + 2);
        Pending moved(std::move(a));
        EXPECT_EQ(platform::writes::on_their_way(), before + 2);
        moved = std::move(*b);  // ends the one it held
        EXPECT_EQ(platform::writes::on_their_way(), before + 1);
        b.reset();
        moved.done();
        moved.done();
        EXPECT_EQ(platform::writes::on_their_way(), before);
        std::vector<Pending> many(3);
        EXPECT_EQ(platform::writes::on_their_way(), before + 3);
    }
    EXPECT_EQ(platform::writes::on_their_way(), before);
}

// One process, so one ending: the cases run in this order in a single test.
TEST(PendingWrites, TheEndWaitsForWritesOnTheirWayAndNoLongerThanItsBound) {
    platform::writes::allow_wait(500ms);
    EXPECT_FALSE(platform::writes::ending());

    // A write that ends 300 ms later on another thread is waited for.
    auto late = std::make_unique<Pending>();
    std::thread finisher([&] {
        std::this_thread::sleep_for(300ms);
        late.reset();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::writes::finish(), 0u);
    auto took = std::chrono::steady_clock::now() - start;
    finisher.join();
    EXPECT_GE(took, 250ms);
    EXPECT_TRUE(platform::writes::ending());

    // Nothing on its way: no wait at all.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::writes::finish(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // far below the bound

    // One that never ends is given up once the allowed wait and a second have passed.
    Pending stuck;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::writes::finish(), 1u);
    took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 5s);
}

}  // namespace
