// The thread list: the senders rule, dates by age in the local zone, account tags, and
// a small list drawn for real (row places, box widths, marks, badges, presses).

#include "ui/inbox.h"

#include <gtest/gtest.h>

#include "app/lists.h"
#include "kit/operation.h"
#include "ui/support/views.h"

namespace {

using namespace view_test;
using core::types::AccountId;
using core::types::ThreadId;
namespace m = app::message;

// Gives an address with a display name, while bare leaves the name unset; a blank name and a
// missing one are separate cases in the senders table.
Address A(std::string name, std::string email) { return Address::with_name(std::move(name), std::move(email)); }
Address bare(std::string email) { return Address{std::nullopt, std::move(email)}; }

// Each case runs a participant list and an optional own address through senders. The own address
// is left out unless nobody else remains. One sender shows the full name, two show first words,
// and three or more show the first sender's first word with a count of the others, so Ann, Bob and
// Cy give "Ann, +2".
TEST(Senders, Rule) {
    struct Case {
        const char* what;
        std::vector<Address> people;
        std::optional<std::string> own;
        std::string want;
    };
    const std::vector<Case> cases{
        {"own address in another case is skipped",
         {A("Me Myself", "ME@example.com"), A("Ann Lee", "ann@x.org")},
         "me@Example.com",
         "Ann Lee"},
        {"only the own address falls back to it", {A("Me Myself", "Me@Example.COM")}, "me@example.com", "Me Myself"},
        {"two senders by first word",
         {A("Ann Lee", "ann@x.org"), A("Bob Stone", "bob@y.org")},
         std::nullopt,
         "Ann, Bob"},
        {"three or more", {A("Ann Lee", "a@x"), A("Bob Stone", "b@x"), A("Cy Young", "c@x")}, std::nullopt, "Ann, +2"},
        {"one name counts once", {A("Bob Smith", "b1@x"), A("Bob Smith", "b2@x")}, std::nullopt, "Bob Smith"},
        {"own absent skips nobody", {A("Me", "me@x"), A("Ann", "a@x")}, std::nullopt, "Me, Ann"},
        {"no participants", {}, "me@x", ""},
        {"blank name gives the local part", {A("  ", "carol@x.org")}, std::nullopt, "carol"},
        {"no name and no at", {bare("postmaster")}, std::nullopt, "postmaster"},
        {"entities decoded, invisible removed", {A("Tom &amp; Je\u200brry", "t@x")}, std::nullopt, "Tom & Jerry"},
        {"first word skips leading space", {A(" Ann Lee", "a@x"), A("Bob", "b@x")}, std::nullopt, "Ann, Bob"},
    };
    for (const auto& c : cases) {
        Thread t = thread("t", "s", c.people);
        EXPECT_EQ(ui::inbox::senders(t, c.own), c.want) << c.what;
    }
}

// Today and future times show the clock, anything under seven days old the weekday, older dates in
// this year the month and day, and earlier years the year alone. The weekday limit is elapsed
// time: 6 days 23 hours back is March 3 at 12:00, still "Tue", while exactly 7 days back is March
// 3 at 11:00 and shows "Mar 3".
TEST(DateText, ByAgeInTheLocalZone) {
    // Now: Tuesday 2026-03-10 11:00 in Tokyo (02:00 UTC).
    struct Case {
        const char* what;
        std::int64_t when;
        std::string want;
    };
    const std::int64_t day = 86400;
    const std::vector<Case> cases{
        {"same local day, the day before in UTC", kNow - 10 * 3600, "1:00"},
        {"the future shows its time", kNow + 3 * day + 60 * 5, "11:05"},
        {"6 days 23 hours ago", kNow - (6 * day + 23 * 3600), "Tue"},
        {"yesterday", kNow - day, "Mon"},
        {"exactly 7 days ago", kNow - 7 * day, "Mar 3"},
        {"earlier this year", 1767571200 /* 2026-01-05 00:00 UTC */, "Jan 5"},
        {"last year", 1767139200 /* 2025-12-31 00:00 UTC */, "2025"},
        {"out of range", std::int64_t{1} << 60, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::inbox::date_text(c.when, kNow, kZone), c.want) << c.what;
    // The same instant in UTC is on the previous day.
    EXPECT_EQ(ui::inbox::date_text(kNow - 10 * 3600, kNow, "UTC"), "Mon");
}

// The tag is the second-to-last label of the domain, so mail.example.co.uk gives "co", with no
// special treatment of two-part suffixes. Empty labels are dropped, a single label stands for
// itself, and an empty domain falls back to the part before the at sign. With two at signs the
// piece between them is used.
TEST(AccountTag, FromTheDomain) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {"me@mail.example.co.uk", "co"},   {"me@example.com", "example"},
        {"me@localhost", "localhost"},     {"x@", "x"},
        {"no-at-sign", "no-at-sign"},      {"a@b@c.org", "b"},
        {"me@..example..org.", "example"}, {std::nullopt, ""},
    };
    for (const auto& [email, want] : cases) EXPECT_EQ(ui::inbox::account_tag(email), want) << email.value_or("none");
}

TEST(RowKey, StablePerThreadAndDistinct) {
    EXPECT_EQ(ui::inbox::row_key(ThreadId("t1")), ui::inbox::row_key(ThreadId("t1")));
    EXPECT_NE(ui::inbox::row_key(ThreadId("t1")), ui::inbox::row_key(ThreadId("t2")));
    // An empty id and one holding a byte that is not valid UTF-8 are legal inputs and must not
    // share a key.
    EXPECT_NE(ui::inbox::row_key(ThreadId("")), ui::inbox::row_key(ThreadId("\xff")));
}

// Four threads that differ in one respect each test needs: t0 is unread and starred, t1 is read,
// starred and in the second account, t2 has encoded text and a snooze, and t3 belongs to an
// account that is not in the list. Row positions in the tests follow this order.
class ThreadList : public ::testing::Test {
protected:
    void SetUp() override {
        app.accounts = {{AccountId("acc-1"), "me@mail.example.co.uk", "Me"}, {AccountId("acc-2"), "me@work.org", "Me"}};
        app.show_list({}, {thread("t0", "Quarterly numbers", {A("Ann Lee", "ann@x.org")}, true, true),
                       thread("t1", "Lunch?", {A("Bob Stone", "bob@y.org"), A("Me", "me@work.org")}, false, true,
                              kNow - 3 * 86400, "acc-2"),
                       thread("t2", "Q&amp;A\u200b notes", {A("Cy Young", "cy@z.org")}),
                       thread("t3", "From nobody we know", {A("Dee", "dee@q.org")}, false, false, kNow, "acc-9")});
        app.thread_states[ThreadId("t2")] = {core::types::HideKind::Snoozed, kNow + 3600};
    }
    // Must equal the harness window's width below, since the expected right edges are computed
    // from it.
    const float width = 1000;
    app::App app = make_app();
    ViewHarness h{{1000, 400}};
};

// Each row is 34 high with a gap of 1, so row 3 starts at 8 + 3 * 35 = 113. The padding of 8 on
// both sides takes 16 off the width.
TEST_F(ThreadList, RowsStartThirtyFiveApartEightBelowTheTop) {
    h.show(ui::inbox::view(app));
    auto column = h.ui.layout().child(0).child(0);
    ASSERT_EQ(column.child_count(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        auto row = column.child(i).bounds();
        EXPECT_FLOAT_EQ(row.y, 8 + 35.0f * i) << i;
        EXPECT_FLOAT_EQ(row.height, 34) << i;
        EXPECT_FLOAT_EQ(row.x, 8) << i;
        EXPECT_FLOAT_EQ(row.width, width - 16) << i;
    }
}

TEST_F(ThreadList, BoxWidthsWithAndWithoutTags) {
    app.account_scope = core::types::AccountScope::of(AccountId("acc-1"));
    h.show(ui::inbox::view(app));
    auto d = h.drawing();
    // Lead mark 16, spacing 8, senders 184: the subject starts 8 + 8 + 16 + 8 + 184 + 8 in.
    EXPECT_NEAR(d.find("Ann Lee")->rect.left(), 40, 0.5);
    EXPECT_NEAR(d.find("Quarterly numbers")->rect.left(), 232, 0.5);
    // The date is right-aligned in its box at the row's right padding.
    EXPECT_NEAR(d.find("10:00")->rect.right(), width - 16, 1.0);
    EXPECT_FALSE(d.has("co"));

    app.account_scope = core::types::AccountScope::all();
    h.show(ui::inbox::view(app));
    d = h.drawing();
    // A bar of 2.5 and its spacing before the senders, the tag's 84 after the date.
    EXPECT_NEAR(d.find("Ann Lee")->rect.left(), 50.5, 0.5);
    // The bar's 2.5 and a spacing of 8 move everything before the date right by 10.5: 40 becomes
    // 50.5 and 232 becomes 242.5.
    EXPECT_NEAR(d.find("Quarterly numbers")->rect.left(), 242.5, 0.5);
    EXPECT_NEAR(d.find("co")->rect.left(), width - 16 - 84, 0.5);
    EXPECT_NEAR(d.find("work")->rect.left(), width - 16 - 84, 0.5);
    // The tag box starts at 1000 - 16 - 84 = 900, and a spacing of 8 before it puts the date's
    // right edge at 892.
    EXPECT_NEAR(d.find("10:00")->rect.right(), width - 16 - 84 - 8, 1.0);
    // The account bar takes the account's colour.
    auto bar = std::find_if(d.fills.begin(), d.fills.end(), [](const kit_test::DrawnFill& f) {
        // The bar has no text to look up, so it is recognised by its size. The first match belongs
        // to t0, whose account is first in the list, hence colour 0.
        return std::abs(f.rect.width() - 2.5) < 0.01 && std::abs(f.rect.height() - 16) < 0.01;
    });
    ASSERT_NE(bar, d.fills.end());
    EXPECT_TRUE(same_colour(bar->colour, ui::theme::account_colour(0)));
}

// Both conditions are needed: the scope covers all accounts and there are at least two. The thread
// list stays the same throughout, so t1 is still there when its account has been cut off. A
// failure prints the account count followed by the scope flag, so "20" means two accounts with one
// selected.
TEST_F(ThreadList, TagsOnlyForAllAccountsWithTwoOrMore) {
    struct Case {
        std::size_t accounts;
        bool all;
        bool tags;
    };
    for (const auto& c : std::vector<Case>{{1, true, false}, {2, false, false}, {2, true, true}}) {
        app::App a = make_app();
        a.accounts = app.accounts;
        a.accounts.resize(c.accounts);
        a.threads = app.threads;
        a.account_scope = c.all ? core::types::AccountScope::all() : core::types::AccountScope::of(AccountId("acc-1"));
        h.show(ui::inbox::view(a));
        auto d = h.drawing();
        EXPECT_EQ(d.has("co"), c.tags) << c.accounts << c.all;
        EXPECT_EQ(d.has("work"), c.tags && c.accounts > 1) << c.accounts << c.all;
    }
}

TEST_F(ThreadList, MarksTextsAndBadges) {
    h.show(ui::inbox::view(app));
    auto d = h.drawing();
    const auto p = ui::theme::palette_of(app.theme_choice);

    // Unread and starred: the dot, not the star; unread text is semibold in the text colour.
    auto ann = *d.find("Ann Lee");
    EXPECT_TRUE(same_colour(ann.colour, p.text));
    EXPECT_GT(ann.font.weight(), QFont::Normal);
    // Counts the unread dots and stars inside the 34 px row starting at the given top. Dots are
    // accent fills 8 wide; stars are drawn as images, and the limit of 40 on the left edge keeps
    // out images further along the row. Rows 0, 1 and 2 start at 8, 43 and 78.
    auto in_lead = [&](double top) {
        int dots = 0;
        for (const auto& f : d.fills)
            if (f.rect.top() >= top && f.rect.bottom() <= top + 34 && std::abs(f.rect.width() - 8) < 0.01 &&
                same_colour(f.colour, p.accent))
                ++dots;
        int stars = 0;
        for (const auto& r : d.images)
            if (r.top() >= top && r.bottom() <= top + 34 && r.left() < 40) ++stars;
        return std::pair{dots, stars};
    };
    EXPECT_EQ(in_lead(8), std::pair(1, 0));
    EXPECT_EQ(in_lead(43), std::pair(0, 1));  // read and starred
    EXPECT_EQ(in_lead(78), std::pair(0, 0));

    // Read threads: normal weight in the secondary colour; the own address left out.
    auto bob = *d.find("Bob Stone");
    EXPECT_TRUE(same_colour(bob.colour, p.soft));
    EXPECT_EQ(bob.font.weight(), QFont::Normal);
    EXPECT_EQ(d.find("Lunch?")->font.weight(), QFont::Normal);

    // Subjects and snippets show decoded and without invisible characters.
    EXPECT_TRUE(d.has("Q&A notes"));
    EXPECT_TRUE(same_colour(d.find("  —  snippet of Lunch?")->colour, p.muted));
    // The state badge.
    auto badge = *d.find("Snoozed");
    EXPECT_TRUE(same_colour(badge.colour, p.accent));
    EXPECT_EQ(d.find("Dee")->text, "Dee");  // no own address: nobody skipped

    // Dates.
    EXPECT_TRUE(d.has("10:00"));  // t0, an hour ago
    // Three days before Tuesday March 10 is Saturday March 7, under the seven-day limit for
    // weekdays.
    EXPECT_TRUE(d.has("Sat"));    // t1, three days ago
}

// The highlight is found by its colour, the accent at 0.18 opacity, and must start at row 1's top,
// 8 + 35 = 43. The press then goes to t2, which is not selected, so the message has to carry the
// pressed row's thread and not the selection.
TEST_F(ThreadList, SelectedRowAndPresses) {
    app.selection = 1;
    h.show(ui::inbox::view(app));
    auto d = h.drawing();
    const auto p = ui::theme::palette_of(app.theme_choice);
    auto selected = std::find_if(d.fills.begin(), d.fills.end(), [&](const kit_test::DrawnFill& f) {
        return same_colour(f.colour, p.accent.with_alpha(0.18f));
    });
    ASSERT_NE(selected, d.fills.end());
    EXPECT_NEAR(selected->rect.top(), 43, 0.5);

    h.click_text("Q&A notes");
    auto got = h.take();
    ASSERT_EQ(got.size(), 1u);
    auto* clicked = std::get_if<m::ThreadClicked>(&got[0]);
    ASSERT_NE(clicked, nullptr);
    EXPECT_EQ(clicked->thread_id, ThreadId("t2"));
}

// "Inbox zero" only once a list read has said so: before the first read comes back
// (a big mailbox takes a while) the pane is empty, whatever the label.
TEST_F(ThreadList, EmptyStateOnlyAfterAListReadCameBackEmpty) {
    // Setting an empty list directly does not count as a completed read; the ThreadsLoaded message
    // further down does.
    app.show_list({}, {});
    app.current_label = core::types::LabelId("TRASH");
    h.show(ui::inbox::view(app));
    auto before = h.drawing();
    EXPECT_FALSE(before.has("Inbox zero"));
    EXPECT_FALSE(before.has("Nothing to triage."));
    EXPECT_TRUE(before.texts.empty());

    (void)app.update(app::Message(m::ThreadsLoaded{std::vector<Thread>{}, app.next_list_read(), true}));
    h.show(ui::inbox::view(app));
    auto d = h.drawing();
    EXPECT_TRUE(d.has("Inbox zero"));
    EXPECT_TRUE(d.has("Nothing to triage."));
}

// A big mailbox: the list holds widgets for the rows in view only, and a selection far
// down, scrolled to as the arrow keys do, shows, highlights and opens the right thread.
TEST(ThreadListLong, HoldsOnlyTheRowsInViewAndFollowsTheSelectionFarDown) {
    app::App app = make_app();
    constexpr std::size_t kThreads = 20000;
    std::vector<Thread> rows;
    rows.reserve(kThreads);
    // Each thread is a minute older than the one before, so the rows run from newest to oldest.
    for (std::size_t i = 0; i < kThreads; ++i)
        rows.push_back(thread("t" + std::to_string(i), "Subject " + std::to_string(i), {A("Ann Lee", "ann@x.org")},
                              false, false, kNow - 3600 - 60 * i));
    app.show_list({}, std::move(rows));
    ViewHarness h{{1000, 400}};
    h.show(ui::inbox::view(app));
    // Reads the layout afresh on each call, because the number of rows held may change after a
    // scroll.
    auto rows_held = [&] { return h.ui.layout().child(0).child(0).child_count(); };
    EXPECT_LT(rows_held(), 40u);
    EXPECT_GE(rows_held(), 11u);  // 400 px of 35-px rows
    // The column keeps the height of the whole list although it holds few rows, so the scroll
    // range stays right: 20000 rows of 34, 19999 gaps of 1 and 16 of padding make 700015.
    EXPECT_FLOAT_EQ(h.ui.layout().child(0).child(0).bounds().height, 16 + 35.0f * kThreads - 1);
    auto d = h.drawing();
    EXPECT_TRUE(d.has("Subject 0"));
    EXPECT_FALSE(d.has("Subject 40"));

    app.selection = 15000;
    kit::Viewport vp;
    // Built by hand to match the harness window and the full content height, with the offset left
    // at the top. Row 15000 starts at 8 + 35 * 15000 = 525008, far outside the view, so a target
    // must come back.
    vp.bounds = {0, 0, 1000, 400};
    vp.content = {1000, 16 + 35.0f * kThreads - 1};
    auto target = app::lists::scroll_target(vp, app.selection);
    ASSERT_TRUE(target.has_value());
    h.show(ui::inbox::view(app));
    kit::Renderer r;
    auto op = kit::detail::scroll_operation(app.inbox_scroll_id, {0, *target});
    h.ui.operate(*op, r);
    // The operation only moves the offset; the rows around the new position are built by the
    // layout that follows, so the checks below depend on this call.
    h.ui.relayout(r);
    EXPECT_LT(rows_held(), 40u);
    d = h.drawing();
    auto subject = d.find("Subject 15000");
    ASSERT_TRUE(subject.has_value());
    EXPECT_FALSE(d.has("Subject 0"));
    const auto p = ui::theme::palette_of(app.theme_choice);
    auto selected = std::find_if(d.fills.begin(), d.fills.end(), [&](const kit_test::DrawnFill& f) {
        return same_colour(f.colour, p.accent.with_alpha(0.18f));
    });
    ASSERT_NE(selected, d.fills.end());
    // The row's exact place on screen depends on the scroll target, so the highlight only has to
    // enclose the subject's text vertically.
    EXPECT_LE(selected->rect.top(), subject->rect.top());
    EXPECT_GE(selected->rect.bottom(), subject->rect.bottom());

    // Row 15000 is now among the few rows held, so its place among them differs from its index in
    // the list; the message must still name thread t15000.
    h.click_text("Subject 15000");
    auto got = h.take();
    ASSERT_EQ(got.size(), 1u);
    auto* clicked = std::get_if<m::ThreadClicked>(&got[0]);
    ASSERT_NE(clicked, nullptr);
    EXPECT_EQ(clicked->thread_id, ThreadId("t15000"));
}

}  // namespace
