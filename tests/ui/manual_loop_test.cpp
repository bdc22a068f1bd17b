// The manual loop: tasks run with no window, their messages come back in order, the
// window actions are recorded, and a program can be driven from update to update.

#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "kit/operation.h"
#include "kit/testing.h"
#include "ui/support/app_fixture.h"

namespace {

using namespace kit;
using kit_test::after;
using kit_test::Msg;
using namespace std::chrono_literals;

// Sends "item 0" up to "item n-1" in order and gives up as soon as a send reports false. n is a
// lambda capture, which lives in the closure and not in the coroutine frame, so the closure has to
// outlive the running body.
Stream<Msg> counting(int n) {
    return Stream<Msg>([n](Sender<Msg> out) -> asio::awaitable<void> {
        for (int i = 0; i < n; ++i)
            if (!out.send("item " + std::to_string(i))) co_return;
    });
}

TEST(ManualLoop, RunsEveryActionAndReturnsItsMessages) {
    auto task = Task<Msg>::batch({Task<Msg>::done("now"), Task<Msg>::perform(after(30ms, "late")),
                                  Task<Msg>::perform(after(1ms, "soon")), Task<Msg>::stream(counting(3)),
                                  Task<Msg>::perform(after(1ms, "x")).map([](Msg m) { return m + "!"; })});
    auto got = kit::testing::run_task(std::move(task));
    // One from "now", one each from "late", "soon" and "x!", and three from the stream: 1 + 3 + 3
    // = 7.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got.front(), "now");
    EXPECT_EQ(got.back(), "late");
    // Only presence is checked here, because the 1 ms timers and the stream may interleave in any
    // order.
    for (const char* m : {"soon", "x!", "item 0", "item 1", "item 2"})
        EXPECT_NE(std::find(got.begin(), got.end(), m), got.end()) << m;
    auto i0 = std::find(got.begin(), got.end(), "item 0");
    auto i2 = std::find(got.begin(), got.end(), "item 2");
    // If item 2 were missing, i2 would be end() and this would still pass; the loop above is what
    // proves it is there.
    EXPECT_LT(i0, i2);
}

TEST(ManualLoop, RecordsWindowActionsAndSkipsAbortedTasks) {
    auto [id, open] = window::open<Msg>({});
    // No ended message is given to abortable(), so the aborted task adds nothing to ran.messages.
    auto [aborted, handle] = Task<Msg>::perform(after(1ms, "aborted")).abortable();
    handle.abort();
    auto ran = kit::testing::run(
        Task<Msg>::batch({open, window::close<Msg>(id), focus<Msg>(WidgetId::unique()), aborted, exit<Msg>()}));
    EXPECT_TRUE(ran.messages.empty());
    EXPECT_EQ(ran.opened, std::vector<WindowId>{id});
    EXPECT_EQ(ran.closed, std::vector<WindowId>{id});
    // The focus request is the one counted here; open, close and exit each show up in a field of
    // their own.
    EXPECT_EQ(ran.operations, 1u);
    EXPECT_TRUE(ran.exited);
    EXPECT_FALSE(ran.timed_out);
}

TEST(ManualLoop, AnAbortedTaskEndsInItsEndedMessageOnlyOnceItsBodyIsGone) {
    struct Case {
        const char* what;
        bool abort_before_start;
        bool abort_on_go;
        std::vector<Msg> handled;
    };
    const Case cases[] = {
        {"never aborted", false, false, {"go", "done"}},
        {"aborted before it starts", true, false, {"go", "ended"}},
        {"aborted half-way through a step", false, true, {"go", "ended"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto gone = std::make_shared<std::atomic<bool>>(false);
        auto [task, handle] = Task<Msg>::perform(kit_test::uninterruptible(50ms, gone, "done")).abortable("ended");
        if (c.abort_before_start) handle.abort();
        bool gone_when_ended = false;
        std::vector<Msg> state;
        // handle is a structured binding, so the init capture gives the lambda a variable of its
        // own to abort through.
        auto update = [&, h = handle](std::vector<Msg>& s, Msg m) {
            if (m == "go" && c.abort_on_go) h.abort();
            // The flag is read while "ended" is being handled. Read after settle returns, it could
            // have been set late and the order would go unproven.
            if (m == "ended") gone_when_ended = *gone;
            s.push_back(m);
            return Task<Msg>::none();
        };
        // "go" comes first in the batch, so update can abort the other task while its 50 ms step
        // is still running.
        auto handled = kit::testing::settle(state, update, Task<Msg>::batch({Task<Msg>::done("go"), task}));
        EXPECT_EQ(handled, c.handled);
        if (c.abort_on_go) EXPECT_TRUE(gone_when_ended);
    }
}

TEST(ManualLoop, TheEndedMessageOfAnAbortedTaskIsMappedToo) {
    auto [task, handle] = Task<Msg>::perform(after(1ms, "done")).abortable("ended");
    handle.abort();
    // map wraps the task after abortable, so the ended message passes through it as well.
    EXPECT_EQ(kit::testing::run_task(task.map([](Msg m) { return m + "!"; })), std::vector<Msg>{"ended!"});
}

TEST(ManualLoop, TimesOutOnWorkThatNeverEnds) {
    // tx stays in scope to the end of the test, so the stream has no reason to finish and the 100
    // ms limit has to stop the run.
    auto [tx, stream] = channel<Msg>(platform::runtime::get().executor());
    tx.send("first");
    auto ran = kit::testing::run(Task<Msg>::stream(stream), 100ms);
    EXPECT_EQ(ran.messages, std::vector<Msg>{"first"});
    EXPECT_TRUE(ran.timed_out);
}

TEST(ManualLoop, SettleFeedsEachMessageToUpdateAndRunsWhatItReturns) {
    std::vector<Msg> state;
    // "boot" returns a timer that yields "loaded", "loaded" returns "shown" at once, and "shown"
    // returns no task, which lets settle finish.
    auto update = [](std::vector<Msg>& s, Msg m) {
        s.push_back(m);
        if (m == "boot") return Task<Msg>::perform(after(1ms, "loaded"));
        if (m == "loaded") return Task<Msg>::done("shown");
        return Task<Msg>::none();
    };
    auto handled = kit::testing::settle(state, update, Task<Msg>::done("boot"));
    EXPECT_EQ(handled, (std::vector<Msg>{"boot", "loaded", "shown"}));
    EXPECT_EQ(state, handled);
}

}  // namespace
