// Tasks and subscriptions on the async runtime, their messages on the GUI thread.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "kit/runtime.h"
#include "platform/runtime.h"
#include "platform/outstanding.h"
#include "ui/support/app_fixture.h"

namespace {

using namespace kit;
using namespace std::chrono_literals;
using kit_test::after;
using kit_test::Msg;
using kit_test::pump_for;
using kit_test::pump_until;
using kit_test::Script;
using kit_test::World;

// Ticks stay on the grid of start plus whole periods, and the answer is strictly later than now,
// which is why exactly 100 ms gives 200. The start is a constant, so no real clock affects the
// cases.
TEST(Timer, NextTickSkipsMissedTicks) {
    using clock = std::chrono::steady_clock;
    const clock::time_point start{};
    struct Case {
        clock::duration now;
        clock::duration expected;
    };
    const Case cases[] = {
        {0ms, 100ms},                    // the first tick is one period after the start
        {99ms, 100ms},  {100ms, 200ms},  // the tick of 100 ms has just been delivered
        {150ms, 200ms}, {730ms, 800ms},  // ticks of 200 to 700 ms were missed: no burst
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.now).count());
        EXPECT_EQ(timer::next_tick(start, 100ms, start + c.now), start + c.expected);
    }
}

TEST(Timer, FirstTickComesOnePeriodAfterTheStart) {
    // start() points this at the state inside the application, so it may be read only while `app`
    // is alive.
    World* w = nullptr;
    Script s;
    s.subscription = [](const World&) {
        return Subscription<Msg>::every(150ms, [](std::chrono::steady_clock::time_point) { return Msg("tick"); });
    };
    auto started = std::chrono::steady_clock::now();
    auto app = kit_test::start(s, w);
    ASSERT_TRUE(pump_until([&] { return w->got.size() >= 2; }));
    // Only lower bounds are checked, since a busy machine may deliver late. The second bound is
    // looser because a late first tick shortens the gap to the next one: a first tick at 180 ms
    // leaves 120 ms until the one due at 300.
    EXPECT_GE(w->when[0] - started, 145ms);
    EXPECT_GE(w->when[1] - w->when[0], 100ms);
}

// Sends "1", "2", ... every 30 ms until nobody listens.
Stream<Msg> counting() {
    return Stream<Msg>([](Sender<Msg> out) -> asio::awaitable<void> {
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
        // The bound ends the stream after about 600 ms even if it is never aborted.
        for (int i = 1; i <= 20; ++i) {
            if (!out.send(std::to_string(i))) co_return;
            t.expires_after(30ms);
            co_await t.async_wait(boost::asio::use_awaitable);
        }
    });
}

// Runs `stream` as an abortable task and aborts it when update sees `last`.
Script aborted_at(std::function<Stream<Msg>()> stream, Msg last) {
    Script s;
    s.boot = [stream](World& world) {
        auto [task, handle] = Task<Msg>::stream(stream()).abortable();
        // The handle is kept in the program's state because the abort comes later, from update.
        world.handle = handle;
        return task;
    };
    s.update = [last](World& world, const Msg& m) {
        // The fixture records a message before calling this, so `last` itself still appears in
        // World::got.
        if (m == last) world.handle.abort();
        return Task<Msg>();
    };
    return s;
}

TEST(Tasks, AbortedStreamSendsNothingMore) {
    World* w = nullptr;
    auto app = kit_test::start(aborted_at(counting, "2"), w);
    ASSERT_TRUE(pump_until([&] { return w->got.size() >= 2; }));
    // Long enough for about six more sends at 30 ms, so a stream that kept going would show up as
    // "3" and beyond.
    pump_for(200);
    EXPECT_EQ(w->got, (std::vector<Msg>{"1", "2"}));
}

// Sends "1", "2" and "3" at once: the later ones are on their way, or already queued,
// when "1" is handled.
Stream<Msg> burst() {
    return Stream<Msg>([](Sender<Msg> out) -> asio::awaitable<void> {
        for (const char* m : {"1", "2", "3"})
            if (!out.send(Msg(m))) co_return;
        co_return;
    });
}

// The stream may have sent everything before the abort runs, so stopping its coroutine is not
// enough: messages already waiting for the GUI thread must be discarded too.
TEST(Tasks, MessagesQueuedBeforeAnAbortAreDropped) {
    World* w = nullptr;
    auto app = kit_test::start(aborted_at(burst, "1"), w);
    ASSERT_TRUE(pump_until([&] { return !w->got.empty(); }));
    pump_for(100);
    EXPECT_EQ(w->got, (std::vector<Msg>{"1"}));
}

TEST(Tasks, AnAbortedTaskSaysSoOnceNothingOfItRuns) {
    World* w = nullptr;
    auto gone = std::make_shared<std::atomic<bool>>(false);
    bool gone_when_ended = false;
    Script s;
    s.boot = [gone](World& world) {
        // The argument of abortable() is the message expected once an aborted task has ended.
        // "done" must not arrive, although the blocking step sleeps its full 80 ms.
        auto [task, handle] = Task<Msg>::perform(kit_test::uninterruptible(80ms, gone, "done")).abortable("ended");
        world.handle = handle;
        // "go" is ready at once, so the abort normally lands while the blocking step is still
        // asleep.
        return Task<Msg>::batch({Task<Msg>::done("go"), task});
    };
    s.update = [&gone_when_ended, gone](World& world, const Msg& m) {
        if (m == "go") world.handle.abort();
        // Read at the moment "ended" is handled. Checked after the pumping, the flag would be set
        // either way and prove nothing about the order.
        if (m == "ended") gone_when_ended = *gone;
        return Task<Msg>();
    };
    auto app = kit_test::start(s, w);
    ASSERT_TRUE(pump_until([&] { return w->got.size() >= 2; }));
    pump_for(100);
    EXPECT_EQ(w->got, (std::vector<Msg>{"go", "ended"}));
    EXPECT_TRUE(gone_when_ended);
}

boost::asio::awaitable<Msg> note_then_wait(std::shared_ptr<std::atomic<bool>> ran) {
    // Set before the first suspension, so it shows that the task's first step has begun.
    ran->store(true);
    auto later = after(100ms, "done");  // named, not a temporary inside co_await
    co_return co_await std::move(later);
}

// A task counts as a write on its way from when it is handed to the runtime until its
// first step has run: a task returned just before the program ends asks for its store
// writes in that step, and the end of the process waits for what it asked for.
TEST(Tasks, CountAsAWriteOnTheirWayUntilTheirFirstStepHasRun) {
    // The test compares against this baseline, not zero, so work already counted elsewhere does
    // not matter.
    const std::size_t idle = platform::outstanding::count();
    // Every worker busy: the task's first step waits for one.
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    // Each posted job blocks one worker until the gate opens. This holds the task back only while
    // the pool has no more than 64 threads.
    for (int i = 0; i < 64; ++i) boost::asio::post(platform::runtime::get().executor(), [gate] { gate.wait(); });
    auto ran = std::make_shared<std::atomic<bool>>(false);
    detail::ManualLoop loop;
    loop.execute(std::move(Task<Msg>::perform(note_then_wait(ran)).actions()));
    // Gives a free worker, if there were one, time to run the first step and fail the next check.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ran->load());
    EXPECT_EQ(platform::outstanding::count(), idle + 1);

    open.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Both conditions are needed: `ran` is set inside the first step, while the count drops once
    // that step has run. The deadline turns a hang into a failed check.
    while ((!ran->load() || platform::outstanding::count() != idle) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(ran->load());
    EXPECT_EQ(platform::outstanding::count(), idle) << "the rest of the task is not waited for";
    auto m = loop.next(deadline);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(std::any_cast<Msg>(*m), "done");
}

TEST(Tasks, DroppingTheHandleDoesNotAbort) {
    World* w = nullptr;
    Script s;
    // Taking `.first` lets the handle die with the temporary pair before the task has finished.
    s.boot = [](World&) { return Task<Msg>::perform(after(30ms, "done")).abortable().first; };
    auto app = kit_test::start(s, w);
    EXPECT_TRUE(pump_until([&] { return !w->got.empty(); }));
}

TEST(Tasks, BatchDeliversInCompletionOrderAndMapRewrites) {
    World* w = nullptr;
    Script s;
    s.boot = [](World&) {
        std::vector<Task<Msg>> tasks;
        tasks.push_back(Task<Msg>::perform(after(120ms, "slow")));
        tasks.push_back(Task<Msg>::perform(after(10ms, "fast")).map([](Msg m) { return "mapped " + m; }));
        tasks.push_back(Task<Msg>::done("now"));
        return Task<Msg>::batch(std::move(tasks));
    };
    auto app = kit_test::start(s, w);
    ASSERT_TRUE(pump_until([&] { return w->got.size() >= 3; }));
    // "slow" is listed first but takes 120 ms, so it comes last, after the immediate "now" and the
    // 10 ms "fast". The prefix is on one message alone, as map was applied to that task before
    // batching.
    EXPECT_EQ(w->got, (std::vector<Msg>{"now", "mapped fast", "slow"}));
}

TEST(Subscriptions, ChannelFedFromAnotherThread) {
    World* w = nullptr;
    auto [tx, stream] = channel<Msg>(platform::runtime::get().executor());
    Script s;
    // The init-capture copies the stream, because a structured binding cannot be captured by its
    // plain name in C++17.
    s.subscription = [stream = stream](const World&) { return Subscription<Msg>::run("channel", stream); };
    auto app = kit_test::start(s, w);
    std::thread feeder([tx = tx] {
        for (int i = 0; i < 5; ++i) tx.send("item" + std::to_string(i));
    });
    // The feeder finishes before the event loop is pumped, so the items have to be kept until the
    // GUI thread gets to them.
    feeder.join();
    ASSERT_TRUE(pump_until([&] { return w->got.size() >= 5; }));
    EXPECT_EQ(w->got.front(), "item0");
    EXPECT_EQ(w->got.back(), "item4");
}

TEST(Subscriptions, AnUnchangedSetIsNotRestarted) {
    World* w = nullptr;
    // Static so the stream's captureless body can reach it and it outlives the coroutine. It is
    // reset because a repeated run in the same process would keep the old count.
    static std::atomic<int> starts{0};
    starts = 0;
    Script s;
    s.subscription = [](const World&) {
        return Subscription<Msg>::run("once", Stream<Msg>([](Sender<Msg> out) -> asio::awaitable<void> {
                                          starts++;
                                          out.send("started");
                                          // Keeps the stream running while the subscriptions are
                                          // asked again, so the test covers a live stream and not
                                          // one that has already ended.
                                          boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 5s);
                                          co_await t.async_wait(boost::asio::use_awaitable);
                                      }));
    };
    s.update = [](World&, const Msg& m) {
        // Each message re-asks the subscriptions.
        return m == "started" ? Task<Msg>::done("again") : Task<Msg>();
    };
    auto app = kit_test::start(s, w);
    ASSERT_TRUE(pump_until([&] { return w->got.size() >= 2; }));
    pump_for(50);
    // The subscription was rebuilt after each message under the same name, "once", and a restart
    // would have raised the count to 2 or more.
    EXPECT_EQ(starts.load(), 1);
}

}  // namespace
