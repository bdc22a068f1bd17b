#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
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
