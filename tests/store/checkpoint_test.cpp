// The background checkpoint: a commit that leaves the log past the threshold is copied
// back into the database file on the checkpoint's own thread; without that thread, or
// past the limit, the committing connection does it itself. Either way the log starts
// over at the next write instead of growing.

#include "store/checkpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <thread>

#include "support/store_fixture.h"

namespace {

namespace fs = std::filesystem;
using store::db::Checkpointer;
using store_test::connect;

constexpr std::int64_t kThreshold = 256 << 10;

// Frames in the log now: the last valid frame as the shared index's header holds it
// (a 32-bit number in the machine's byte order, 16 bytes in). Read from the file, so
// that looking does not checkpoint.
std::uint32_t frames_in_log(const fs::path& path) {
    std::ifstream in(path.string() + "-shm", std::ios::binary);
    in.seekg(16);
    std::uint32_t frames = 0;
    in.read(reinterpret_cast<char*>(&frames), sizeof frames);
    EXPECT_TRUE(in.good());
    return frames;
}

bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

struct Case {
    const char* name;
    bool thread_running;
    // A log past this many bytes is copied back by the committing connection even
    // while the thread runs.
    std::int64_t limit;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class CheckpointTest : public ::testing::TestWithParam<Case> {};

TEST_P(CheckpointTest, ALargeCommitIsCopiedBackAndTheLogStartsOverAtTheNextWrite) {
    test_support::TempDir dir;
    fs::path path = dir.path() / "ternik.db";
    auto watch = Checkpointer::make_watch(kThreshold, GetParam().limit);
    const bool by_thread = GetParam().thread_running && GetParam().limit > (std::int64_t{1} << 20);
    auto writer = connect(path);
    Checkpointer::watch_wal(*writer, watch);
    ASSERT_TRUE(writer->exec("CREATE TABLE t (x BLOB)").has_value());

    std::unique_ptr<Checkpointer> thread;
    if (GetParam().thread_running) {
        auto started = Checkpointer::start(watch, connect(path));
        ASSERT_TRUE(started.has_value());
        thread = std::move(*started);
    }

    // Below the threshold the log only grows.
    ASSERT_TRUE(writer->exec("INSERT INTO t VALUES (randomblob(16384))").has_value());
    ASSERT_TRUE(writer->exec("INSERT INTO t VALUES (randomblob(16384))").has_value());
    auto small = frames_in_log(path);
    ASSERT_TRUE(writer->exec("INSERT INTO t VALUES (1)").has_value());
    EXPECT_GT(frames_in_log(path), small);
    if (thread) {
        EXPECT_EQ(thread->completed(), 0u);
    }

    // Past it: a megabyte in one commit.
    ASSERT_TRUE(writer->exec("INSERT INTO t VALUES (randomblob(1048576))").has_value());
    if (by_thread) {
        EXPECT_TRUE(wait_for([&] { return thread->completed() >= 1; }));
    }
    auto before = frames_in_log(path);
    ASSERT_TRUE(writer->exec("INSERT INTO t VALUES (2)").has_value());
    auto after = frames_in_log(path);
    EXPECT_GT(before, 250u);
    EXPECT_LT(after, 10u) << "the log did not start over";
    EXPECT_EQ(store_test::query_int(*writer, "SELECT COUNT(*) FROM t"), 5);
    if (thread && !by_thread) {
        EXPECT_EQ(thread->completed(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Checkpoint, CheckpointTest,
                         ::testing::Values(Case{"OnItsOwnThread", true, std::int64_t{64} << 20},
                                           Case{"OnTheWritersThreadWithoutTheThread", false, std::int64_t{64} << 20},
                                           Case{"OnTheWritersThreadPastTheLimit", true, kThreshold}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
