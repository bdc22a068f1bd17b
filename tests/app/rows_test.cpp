#include "app/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using core::types::Thread;

Thread row(int n, bool unread) {
    Thread t;
    t.account_id = core::types::AccountId("a");
    t.id = core::types::ThreadId("t" + std::to_string(n));
    t.subject = "Subject of a thread long enough to live on the heap " + std::to_string(n);
    t.unread = unread;
    return t;
}

std::vector<Thread> rows(int from, int n) {
    std::vector<Thread> out;
    for (int i = 0; i < n; ++i) out.push_back(row(from + i, (from + i) % 3 == 0));
    return out;
}

std::size_t unread_of(const std::vector<Thread>& v) {
    return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](const Thread& t) { return t.unread; }));
}

void expect_same(const app::Rows& got, const std::vector<Thread>& want, int step) {
    ASSERT_EQ(got.size(), want.size()) << "after step " << step;
    EXPECT_EQ(got.unread(), unread_of(want)) << "after step " << step;
    EXPECT_TRUE(got == want) << "after step " << step;
    // Reading by index and walking give the same rows.
    for (std::size_t i = 0; i < want.size(); i += 97) EXPECT_EQ(got[i].id, want[i].id) << "after step " << step;
    if (!want.empty()) {
        const auto it = got.begin() + static_cast<std::ptrdiff_t>(want.size() / 2);
        EXPECT_EQ(it - got.begin(), static_cast<std::ptrdiff_t>(want.size() / 2));
        EXPECT_EQ(it->id, want[want.size() / 2].id);
    }
}

// Every edit the list sees, in random order over a list several pieces long, against a
// plain vector doing the same.
TEST(Rows, EditsAnywhereKeepTheRowsTheirOrderAndTheUnreadCount) {
    std::mt19937 random(7);
    std::vector<Thread> want = rows(0, 5000);
    app::Rows got = want;
    int next = 100000;
    for (int step = 0; step < 600; ++step) {
        const int what = static_cast<int>(random() % 10);
        const std::size_t n = want.size();
        const std::size_t i = n ? random() % n : 0;
        if (what < 4 && n > 0) {
            const Thread taken = got.take(i);
            EXPECT_EQ(taken, want[i]) << "step " << step;
            want.erase(want.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (what < 7) {
            const std::size_t at = random() % (n + 1);
            Thread t = row(next++, random() % 2 == 0);
            got.insert(at, t);
            want.insert(want.begin() + static_cast<std::ptrdiff_t>(at), t);
        } else if (what < 9 && n > 0) {
            Thread t = want[i];
            t.unread = !t.unread;
            got.set(i, t);
            want[i] = t;
        } else if (step % 50 == 9) {
            const auto gone = [&](const Thread& t) { return t.id.str().back() == '7'; };
            EXPECT_EQ(got.erase_if(gone), static_cast<std::size_t>(std::count_if(want.begin(), want.end(), gone)));
            std::erase_if(want, gone);
        } else {
            got.push_back(row(next, false));
            want.push_back(row(next++, false));
        }
        expect_same(got, want, step);
        if (HasFailure()) return;
    }
    // A copy holds rows of its own: editing it leaves the original as it was.
    app::Rows copy = got;
    copy.take(0);
    copy.set(0, row(-1, true));
    expect_same(got, want, -1);
    // A read replaces them all and hands back the old ones.
    const app::Rows old = got.replace(rows(0, 10));
    expect_same(old, want, -2);
    expect_same(got, rows(0, 10), -3);
}

// Taking out a row near the top of a long list leaves the rows far below it where they
// lie in memory: the edit costs the rows around it, not the whole list.
TEST(Rows, TakingOutARowLeavesTheRowsFarFromItInPlace) {
    app::Rows list = rows(0, 100000);
    const Thread* far = &list[90000];
    list.take(3);
    EXPECT_EQ(&list[89999], far);
    EXPECT_EQ(list[89999].id.str(), "t90000");
    list.insert(3, row(3, false));
    EXPECT_EQ(&list[90000], far);
    EXPECT_EQ(list.size(), 100000u);
    // The list still reads in order.
    for (std::size_t i = 0; i < 2000; ++i) ASSERT_EQ(list[i].id.str(), "t" + std::to_string(i));
}

}  // namespace
