#include "platform/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// This process's resident anonymous memory in KiB, from /proc; -1 where there is none.
long resident_anonymous_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
    return -1;
}

}  // namespace

TEST(GiveBackFreeHeap, ReturnsFreedPagesBetweenLiveBlocksAndKeepsTheLiveOnes) {
#ifndef __GLIBC__
    GTEST_SKIP() << "no malloc_trim here";
#else
    if (resident_anonymous_kib() < 0) GTEST_SKIP() << "no /proc/self/status";
    // 64 MiB of 4 KiB blocks, all but every 16th freed again: the freed runs lie between
    // live blocks, where free() alone never hands them back.
    constexpr std::size_t kBlock = 4096, kCount = 16384, kKeepEvery = 16;
    std::vector<unsigned char*> blocks(kCount);
    for (auto& b : blocks) {
        b = static_cast<unsigned char*>(std::malloc(kBlock));
        ASSERT_NE(b, nullptr);
        std::memset(b, 0x5a, kBlock);
        asm volatile("" : : "r"(b) : "memory");  // the pages are written, not just reserved
    }
    for (std::size_t i = 0; i < kCount; ++i)
        if (i % kKeepEvery != 0) {
            std::free(blocks[i]);
            blocks[i] = nullptr;
        }
    const long before = resident_anonymous_kib();
    const std::size_t in_use = mallinfo2().uordblks;

    platform::memory::give_back_free_heap();

    const long after = resident_anonymous_kib();
    const std::size_t in_use_after = mallinfo2().uordblks;  // before a failing check allocates its message
    // 60 MiB were freed; at least half of it leaves the process.
    EXPECT_LT(after, before - 30 * 1024) << "before " << before << " KiB, after " << after << " KiB";
    EXPECT_LE(in_use_after, in_use);
    const std::vector<unsigned char> written(kBlock, 0x5a);
    for (auto* b : blocks) {
        if (!b) continue;
        EXPECT_EQ(std::memcmp(b, written.data(), kBlock), 0);
        std::free(b);
    }
#endif
}

// Runs of freed heap of several megabytes between live blocks go back too, and the
// live blocks beside them keep what they hold.
TEST(GiveBackFreeHeap, ReturnsLargeFreedRunsBetweenLiveBlocks) {
#ifndef __GLIBC__
    GTEST_SKIP() << "no malloc_trim here";
#else
    if (resident_anonymous_kib() < 0) GTEST_SKIP() << "no /proc/self/status";
    // Eight runs of 9 MiB, each of 8 KiB blocks as a list's values lie, with a live
    // block after each run; the runs are freed whole.
    constexpr std::size_t kBlock = 8192, kPerRun = 1152, kLive = 1024, kRuns = 8;
    std::vector<unsigned char*> runs(kRuns * kPerRun), live(kRuns);
    for (std::size_t i = 0; i < kRuns; ++i) {
        for (std::size_t k = 0; k < kPerRun; ++k) {
            auto*& b = runs[i * kPerRun + k];
            b = static_cast<unsigned char*>(std::malloc(kBlock));
            ASSERT_NE(b, nullptr);
            std::memset(b, 0x33, kBlock);
            asm volatile("" : : "r"(b) : "memory");
        }
        live[i] = static_cast<unsigned char*>(std::malloc(kLive));
        ASSERT_NE(live[i], nullptr);
        std::memset(live[i], static_cast<int>(i), kLive);
    }
    for (auto* r : runs) std::free(r);
    const long before = resident_anonymous_kib();

    platform::memory::give_back_free_heap();

    const long after = resident_anonymous_kib();
    // 72 MiB were freed; at least two thirds of it leaves the process.
    EXPECT_LT(after, before - 48 * 1024) << "before " << before << " KiB, after " << after << " KiB";
    for (std::size_t i = 0; i < kRuns; ++i) {
        const std::vector<unsigned char> written(kLive, static_cast<unsigned char>(i));
        EXPECT_EQ(std::memcmp(live[i], written.data(), kLive), 0);
        std::free(live[i]);
    }
#endif
}

#ifdef __GLIBC__
namespace {

// A whole list's worth of small blocks, each written.
std::vector<void*> make_value(std::size_t bytes) {
    constexpr std::size_t kBlock = 200;
    std::vector<void*> blocks(bytes / kBlock);
    for (auto& b : blocks) {
        b = std::malloc(kBlock);
        std::memset(b, 0x5a, kBlock);
    }
    return blocks;
}

// In a process of its own, tuned before its first thread: a big value made on one
// thread and freed on a second, then another as big made on a third, as a list read
// on one pool thread replaces the last one and that is freed on another. The exit
// code says whether the third thread's value reused the first one's memory.
int big_values_across_threads() {
    platform::memory::tune();
    constexpr std::size_t kValue = 64 << 20;
    // Three threads that all live on, as pool threads do (a finished thread's arena
    // goes to the next thread made).
    boost::asio::thread_pool threads[3]{boost::asio::thread_pool(1), boost::asio::thread_pool(1),
                                        boost::asio::thread_pool(1)};
    int turn = 0;
    const auto on_thread = [&](auto f) {
        std::promise<void> done;
        boost::asio::post(threads[turn++], [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    };
    for (int i = 0; i < 3; ++i) on_thread([] { std::free(std::malloc(64)); });  // each has its arena now
    turn = 0;
    std::vector<void*> first, second;
    on_thread([&] { first = make_value(kValue); });
    on_thread([&] {
        for (void* b : first) std::free(b);
        first = {};
    });
    const std::size_t before = mallinfo2().arena;
    on_thread([&] { second = make_value(kValue); });
    const std::size_t grown = mallinfo2().arena - before;
    for (void* b : second) std::free(b);
    std::fprintf(stderr, "the heap grew by %zu MiB for the second value of %zu MiB\n", grown >> 20, kValue >> 20);
    return grown < kValue / 4 ? 0 : 1;
}

}  // namespace
#endif

TEST(Tune, ABigValueFreedByOneThreadIsReusedByTheNextMadeOnAnother) {
#ifndef __GLIBC__
    GTEST_SKIP() << "no arenas to share here";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, with no thread yet
    EXPECT_EXIT(std::exit(big_values_across_threads()), ::testing::ExitedWithCode(0), "");
#endif
}

namespace {

using namespace std::chrono_literals;
using platform::memory::IdleHandBack;

// A hand-back on a background thread of its own, timed by a clock the test moves.
struct IdleFixture : ::testing::Test {
    std::chrono::steady_clock::time_point now{};
    boost::asio::thread_pool background{1};
    IdleHandBack idle{1000ms, [this] { return now; }, background.get_executor()};

    // Waits for everything the hand-back posted so far.
    void drain() {
        std::promise<void> done;
        boost::asio::post(background, [&] { done.set_value(); });
        done.get_future().wait();
    }
};

// A release that counts its runs and the threads they ran on.
struct Counted {
    std::atomic<int> runs{0};
    std::mutex mu;
    std::vector<std::thread::id> threads;
    platform::memory::Release registration = platform::memory::on_idle([this] {
        std::lock_guard lk(mu);
        threads.push_back(std::this_thread::get_id());
        ++runs;
    });
};

}  // namespace

TEST_F(IdleFixture, RunsTheReleasesOffTheCallingThreadOnceAnIdlePeriodIsUp) {
    Counted release;
    idle.busy();
    now += 999ms;
    EXPECT_EQ(idle.poll(), std::optional<IdleHandBack::Duration>(1ms));
    drain();
    EXPECT_EQ(release.runs, 0) << "before the idle time is up";

    now += 1ms;
    EXPECT_EQ(idle.poll(), std::nullopt);
    drain();
    ASSERT_EQ(release.runs, 1);
    EXPECT_NE(release.threads.front(), std::this_thread::get_id());

    // Once per idle period, however long it lasts.
    now += 10s;
    EXPECT_EQ(idle.poll(), std::nullopt);
    drain();
    EXPECT_EQ(release.runs, 1);

    idle.busy();
    now += 1000ms;
    idle.poll();
    drain();
    EXPECT_EQ(release.runs, 2);
}

TEST_F(IdleFixture, AKeyWithinTheIdleTimePostponesIt) {
    Counted release;
    idle.busy();
    now += 600ms;
    idle.busy();  // the key
    now += 400ms;
    EXPECT_EQ(idle.poll(), std::optional<IdleHandBack::Duration>(600ms));
    drain();
    EXPECT_EQ(release.runs, 0);
    now += 600ms;
    idle.poll();
    drain();
    EXPECT_EQ(release.runs, 1);
}

TEST_F(IdleFixture, AKeyDuringAHandBackStopsItAtItsNextStepAndTheNextIdlePeriodDoesItWhole) {
    std::promise<void> started, go;
    std::shared_future<void> going = go.get_future().share();
    std::atomic<int> first_runs{0};
    platform::memory::Release first = platform::memory::on_idle([&] {
        if (first_runs++ == 0) {
            started.set_value();
            going.wait();
        }
    });
    Counted second;  // registered after `first`, so run after it

    now += 1000ms;
    idle.poll();
    started.get_future().wait();
    idle.busy();  // a key while the first release runs
    go.set_value();
    drain();
    EXPECT_EQ(second.runs, 0);

    // Asked again while the cut hand-back may still be on its way out: never two at once.
    now += 1000ms;
    while (idle.poll()) drain();
    drain();
    EXPECT_EQ(first_runs, 2);
    EXPECT_EQ(second.runs, 1);
}

TEST_F(IdleFixture, ADroppedReleaseIsNotRun) {
    auto dropped = std::make_unique<Counted>();
    std::atomic<int>& runs = dropped->runs;
    Counted kept;
    dropped->registration = platform::memory::Release();
    now += 1000ms;
    idle.poll();
    drain();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(kept.runs, 1);
}

TEST(ReleaseLater, DestroysTheValueOnAnotherThread) {
    struct Recorder {
        std::shared_ptr<std::promise<std::thread::id>> where = std::make_shared<std::promise<std::thread::id>>();
        Recorder() = default;
        Recorder(Recorder&& o) noexcept : where(std::move(o.where)) {}
        ~Recorder() {
            if (where) where->set_value(std::this_thread::get_id());
        }
    };
    Recorder value;
    auto destroyed = value.where->get_future();
    platform::memory::release_later(std::move(value));
    ASSERT_EQ(destroyed.wait_for(6s), std::future_status::ready);
    EXPECT_NE(destroyed.get(), std::this_thread::get_id());
}
