// The running host hands memory back only once the program has been idle for a
// moment, and never on its own thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/memory.h"
#include "ui/support/app_fixture.h"

namespace {

using namespace kit;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kit_test::Msg;
using kit_test::pump_until;
using kit_test::Script;
using kit_test::World;

TEST(IdleHandBack, RunsOffTheMainThreadOnlyOnceKeysHaveStoppedForAMoment) {
    std::mutex mu;
    std::optional<Clock::time_point> ran_at;
    std::optional<std::thread::id> ran_on;
    std::atomic<int> runs{0};
    platform::memory::Release release = platform::memory::on_idle([&] {
        std::lock_guard lk(mu);
        if (!ran_at) {
            ran_at = Clock::now();
            ran_on = std::this_thread::get_id();
        }
        ++runs;
    });

    Script s;
    s.boot = [](World& w) { return kit_test::open_window(w); };
    s.subscription = [](const World&) {
        return Subscription<Msg>::keyboard([](const Key&, const Modifiers&) -> std::optional<Msg> { return "key"; });
    };
    World* w = nullptr;
    auto app = kit_test::start(s, w);
    Canvas* c = app->host().window(*w->window);
    ASSERT_NE(c, nullptr);
    // Whatever start-up left for a hand-back runs first.
    ASSERT_TRUE(pump_until([&] { return runs > 0; }, 6000));
    {
        std::lock_guard lk(mu);
        ran_at.reset();
    }

    // Keys a tenth of a second apart for two seconds: never idle for long enough.
    Clock::time_point last_key{};
    for (int i = 0; i < 20; ++i) {
        kit_test::key(c, Qt::Key_J, Qt::NoModifier, "j");
        last_key = Clock::now();
        pump_until([] { return false; }, 100);
        std::lock_guard lk(mu);
        ASSERT_FALSE(ran_at) << "ran while keys came, after key " << i;
    }
    ASSERT_TRUE(pump_until([&] {
        std::lock_guard lk(mu);
        return ran_at.has_value();
    }, 6000));
    std::lock_guard lk(mu);
    EXPECT_GE(*ran_at - last_key, 900ms);
    EXPECT_NE(*ran_on, std::this_thread::get_id());
}

}  // namespace
