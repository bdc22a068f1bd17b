// The blocked-sender list against a real store: loading, unblocking from the overlay
// and its keys, failures keeping what the user saw, and the highlight staying in the
// list.

#include <gtest/gtest.h>

#include "app/state.h"
#include "platform/runtime.h"
#include "support/app_fixture.h"

namespace {

using app::ViewKind;
using app::command::Action;
namespace m = app::message;
using Addresses = std::vector<std::string>;

// A state whose store blocks these addresses, the first one newest.
app::App with_blocked(const Addresses& newest_first) {
    auto a = app_test::fresh_app();
    // Times start at the base plus the list size and drop by one per address, so three addresses
    // get 1'700'000'003, then 002, then 001. Distinct, falling times are what make the first
    // address the newest.
    std::int64_t t = 1'700'000'000 + static_cast<std::int64_t>(newest_first.size());
    for (const auto& address : newest_first) {
        auto r = platform::runtime::block_on(
            a.store.block_sender(core::types::AccountId("acc-1"), address, false, t--));
        EXPECT_TRUE(r.has_value());
    }
    return a;
}

// Reads the store directly rather than the app's copy in `blocked`, so a test can tell whether an
// unblock was really saved.
Addresses stored(const app::App& a) { return platform::runtime::block_on(a.store.list_blocked()).value(); }

// Runs the task and hands every message it yields back to update, once.
void settle(app::App& a, app::Task t) {
    // Any task that update returns here is dropped, so work needing a second round of messages
    // would not finish.
    for (auto& msg : app_test::run(std::move(t))) a.update(std::move(msg));
}

TEST(BlockedSenders, OpeningTheOverlayLoadsTheListAtTheTop) {
    auto a = with_blocked({"c@x.org", "b@x.org", "a@x.org"});
    // A leftover highlight from earlier; without it the check for row 0 below would pass even if
    // opening did not reset it.
    a.blocklist_selection = 2;
    settle(a, a.dispatch(Action(Action::Blocklist)));
    EXPECT_EQ(a.view_kind, ViewKind::Blocklist);
    EXPECT_EQ(a.blocked, (Addresses{"c@x.org", "b@x.org", "a@x.org"}));
    EXPECT_EQ(a.blocklist_selection, 0u);
}

TEST(BlockedSenders, UnblockLeavesTheListAtOnceAndTheStoreAfter) {
    struct Case {
        const char* name;
        Addresses before;
        std::size_t selection;
        std::string address;
        Addresses after;
        std::size_t selection_after;
    };
    // The highlight keeps its index when a row still sits there (1 of three stays 1 of two) and
    // moves up when the last row goes (2 becomes 1). An emptied list gives 0, and an address that
    // isn't listed changes neither the list nor the highlight.
    const std::vector<Case> cases{
        {"middle", {"c@x.org", "b@x.org", "a@x.org"}, 1, "b@x.org", {"c@x.org", "a@x.org"}, 1},
        {"last row highlighted", {"c@x.org", "b@x.org", "a@x.org"}, 2, "a@x.org", {"c@x.org", "b@x.org"}, 1},
        {"the only one", {"a@x.org"}, 0, "a@x.org", {}, 0},
        {"not in the store", {"a@x.org"}, 0, "z@x.org", {"a@x.org"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = with_blocked(c.before);
        settle(a, a.dispatch(Action(Action::Blocklist)));
        // Must come after the overlay is opened, because opening puts the highlight back at 0.
        a.blocklist_selection = c.selection;
        // The task is held, not run, so the next checks see only what update itself changed.
        auto task = a.update(m::UnblockClicked{c.address});
        // Optimistic: gone from the list before the store answers.
        EXPECT_EQ(a.blocked, c.after);
        EXPECT_EQ(a.blocklist_selection, c.selection_after);
        EXPECT_EQ(a.status, "Unblocked " + c.address);
        // Running the task does the unblock in the store and yields one message with the remaining
        // addresses, which must match the list already shown.
        auto got = app_test::only<m::BlockedLoaded>(app_test::run(std::move(task)));
        ASSERT_EQ(got.size(), 1u);
        ASSERT_TRUE(got[0].result.has_value());
        EXPECT_EQ(*got[0].result, c.after);
        a.update(got[0]);
        EXPECT_EQ(a.blocked, c.after);
        EXPECT_EQ(stored(a), c.after);
    }
}

TEST(BlockedSenders, EnterAndDeleteUnblockTheHighlightedRow) {
    for (auto kind : {Action::Open, Action::Trash}) {
        auto a = with_blocked({"c@x.org", "b@x.org", "a@x.org"});
        settle(a, a.dispatch(Action(Action::Blocklist)));
        a.dispatch(Action(Action::MoveDown));
        a.dispatch(Action(Action::MoveDown));
        a.dispatch(Action(Action::MoveDown));  // stops at the last row
        EXPECT_EQ(a.blocklist_selection, 2u);
        a.dispatch(Action(Action::MoveUp));
        settle(a, a.dispatch(Action(kind)));
        EXPECT_EQ(stored(a), (Addresses{"c@x.org", "a@x.org"}));
        EXPECT_EQ(a.blocked, (Addresses{"c@x.org", "a@x.org"}));
        EXPECT_EQ(a.view_kind, ViewKind::Blocklist);
    }
}

TEST(BlockedSenders, EnterOnAnEmptyListDoesNothing) {
    auto a = with_blocked({});
    settle(a, a.dispatch(Action(Action::Blocklist)));
    // A marker value: an unblock would overwrite the status, so finding it unchanged shows nothing
    // ran.
    a.status = "before";
    EXPECT_TRUE(a.dispatch(Action(Action::Open)).is_none());
    EXPECT_EQ(a.status, "before");
}

TEST(BlockedSenders, AFailedLoadKeepsTheListOnScreen) {
    auto a = with_blocked({});
    // Set by hand while the store is empty, so the row can only survive if the failed load leaves
    // the list alone.
    a.blocked = {"b@x.org"};
    a.blocklist_selection = 0;
    a.update(m::BlockedLoaded{core::AppError::database("disk gone")});
    EXPECT_EQ(a.blocked, (Addresses{"b@x.org"}));
}

TEST(BlockedSenders, ALoadKeepsTheHighlightInsideTheNewList) {
    auto a = with_blocked({});
    a.view_kind = ViewKind::Blocklist;
    a.blocked = {"a", "b", "c", "d"};
    a.blocklist_selection = 3;
    // Highlight 3 is past the end of two rows and is pulled back to the last one, 1. The empty
    // list that follows has no last row, so 0 is expected there.
    a.update(m::BlockedLoaded{Addresses{"a", "b"}});
    EXPECT_EQ(a.blocklist_selection, 1u);
    a.update(m::BlockedLoaded{Addresses{}});
    EXPECT_EQ(a.blocklist_selection, 0u);
}

}  // namespace
