// Remind-me-later in a fixed zone with a fixed clock: the instant of every choice around
// evenings, weekends and a daylight-saving change; snoozing and dismissing through the
// update loop against a store file, undo, and a snooze coming back when it is due.

#include "app/remind.h"

#include <gtest/gtest.h>

#include "core/calendar.h"
#include <future>

#include "support/gated_mail.h"
#include "platform/names.h"
#include "support/mail_fixture.h"

namespace {

namespace m = app::message;
using app::command::Action;
using app_test::MailApp;
using app_test::make_thread;
using app_test::sorted_labels;
using core::types::HideKind;
using core::types::ThreadState;
using platform::runtime::block_on;
using Labels = std::vector<std::string>;

// 2027 in Los Angeles: UTC-8 until 02:00 on Sunday March 14, then UTC-7.
constexpr const char* kZone = "America/Los_Angeles";

std::int64_t utc(int y, unsigned mo, unsigned d, int h, int mi = 0) {
    // Hours and minutes are added as durations to the start of the UTC day. utc(2027, 3, 13, 1,
    // 59) is thus Friday 17:59 in Los Angeles, eight hours behind and still on the day before.
    const date::sys_days day = date::year(y) / date::month(mo) / date::day(d);
    return (day.time_since_epoch() + std::chrono::hours(h) + std::chrono::minutes(mi)) / std::chrono::seconds(1);
}

class Remind : public ::testing::Test {
protected:
    const date::time_zone* la = core::calendar::find_zone(kZone);
};

TEST_F(Remind, EveryChoiceInAFixedZone) {
    struct Case {
        const char* now_local;
        std::int64_t now;
        int digit;
        std::optional<std::int64_t> until;
        // Used only in the failure message, to say in words which local time was meant.
        const char* until_local;
    };
    const std::int64_t fri_1759 = utc(2027, 3, 13, 1, 59);  // Fri Mar 12, 17:59 PST
    const std::int64_t fri_1800 = utc(2027, 3, 13, 2);      // Fri Mar 12, 18:00 PST
    const std::int64_t sat_2330 = utc(2027, 3, 14, 7, 30);  // Sat Mar 13, 23:30 PST, the night before the change
    const std::int64_t sun_1000 = utc(2027, 3, 14, 17);     // Sun Mar 14, 10:00 PDT
    const std::int64_t mon_0700 = utc(2027, 3, 15, 14);     // Mon Mar 15, 07:00 PDT
    // The limits matter most. At 17:59 this evening is one minute away; at 18:00 sharp it is
    // already tomorrow's. On Monday at 07:00 choice 6 goes a full week on, although 08:00 that day
    // is still to come. On Saturday at 23:30 choice 4 is 7.5 hours off, not 8.5, as the clock
    // skips an hour.
    const Case cases[] = {
        {"Fri 17:59", fri_1759, 1, fri_1759 + 3'600, "in 1 hour"},
        {"Fri 17:59", fri_1759, 2, fri_1759 + 10'800, "in 3 hours"},
        {"Fri 17:59", fri_1759, 3, utc(2027, 3, 13, 2), "Fri 18:00 PST"},
        {"Fri 18:00", fri_1800, 3, utc(2027, 3, 14, 2), "Sat 18:00 PST"},
        {"Fri 17:59", fri_1759, 4, utc(2027, 3, 13, 16), "Sat 08:00 PST"},
        {"Fri 17:59", fri_1759, 5, utc(2027, 3, 13, 16), "Sat 08:00 PST"},
        {"Fri 17:59", fri_1759, 6, utc(2027, 3, 15, 15), "Mon 08:00 PDT"},
        {"Fri 17:59", fri_1759, 7, fri_1759 + 1'209'600, "in 14 days"},
        {"Fri 17:59", fri_1759, 8, fri_1759 + 2'592'000, "in 30 days"},
        // Across the change: a day is the next calendar date, not 86,400 s.
        {"Sat 23:30", sat_2330, 3, utc(2027, 3, 15, 1), "Sun 18:00 PDT"},
        {"Sat 23:30", sat_2330, 4, utc(2027, 3, 14, 15), "Sun 08:00 PDT"},
        {"Sat 23:30", sat_2330, 5, utc(2027, 3, 20, 15), "next Sat 08:00 PDT"},
        {"Sat 23:30", sat_2330, 6, utc(2027, 3, 15, 15), "Mon 08:00 PDT"},
        {"Sun 10:00", sun_1000, 5, utc(2027, 3, 20, 15), "the coming Sat 08:00 PDT"},
        {"Sun 10:00", sun_1000, 6, utc(2027, 3, 15, 15), "Mon 08:00 PDT"},
        {"Mon 07:00", mon_0700, 5, utc(2027, 3, 20, 15), "Sat 08:00 PDT"},
        {"Mon 07:00", mon_0700, 6, utc(2027, 3, 22, 15), "the Monday after, 08:00 PDT"},
        {"Fri 17:59", fri_1759, 0, std::nullopt, "nothing"},
        {"Fri 17:59", fri_1759, 9, std::nullopt, "nothing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::remind_choice_until(static_cast<std::uint8_t>(c.digit), c.now, la), c.until)
            << c.now_local << ", choice " << c.digit << ": " << c.until_local;
    }
}

TEST_F(Remind, AnHourASkippedOrRepeatedClockNamesIsNoInstant) {
    // The local time given is noon, yet 03:00 and 08:00 are expected on the same date:
    // remind_until takes the date from it and the hour from its second argument.
    auto local = [](int y, unsigned mo, unsigned d) {
        return date::local_seconds(date::local_days(date::year(y) / date::month(mo) / date::day(d))) +
               std::chrono::hours(12);
    };
    EXPECT_EQ(app::remind_until(local(2027, 3, 14), 2, la), std::nullopt);  // 02:00 does not exist
    EXPECT_EQ(app::remind_until(local(2027, 11, 7), 1, la), std::nullopt);  // 01:00 comes twice
    // 03:00 is the first hour after the gap and already counts seven hours behind UTC, hence
    // 10:00. On November 7 at 08:00 the zone is back to eight hours, hence 16:00.
    EXPECT_EQ(app::remind_until(local(2027, 3, 14), 3, la), utc(2027, 3, 14, 10));
    EXPECT_EQ(app::remind_until(local(2027, 11, 7), 8, la), utc(2027, 11, 7, 16));
    // The hour is written without a leading zero, the minutes with one. The date is the local one:
    // 01:05 UTC on March 15 is still the evening of March 14.
    EXPECT_EQ(app::remind_text(utc(2027, 3, 14, 15), la), "Mar 14, 8:00");
    EXPECT_EQ(app::remind_text(utc(2027, 3, 15, 1, 5), la), "Mar 14, 18:05");
}

std::vector<std::string> listed_ids(const app::App& a) {
    std::vector<std::string> out;
    // The ids keep the order of the list, so comparing them checks the place of a thread as well
    // as its presence.
    for (const auto& t : a.threads) out.push_back(t.id.value);
    return out;
}

std::vector<store::thread_state::Entry> stored_states(MailApp& f) {
    return block_on(f.app.store.load_thread_states()).value();
}

// Two inbox threads, t1 selected; the clock at Friday 17:59 in Los Angeles.
void seed_two(MailApp& f) {
    f.clock = utc(2027, 3, 13, 1, 59);
    // The zone is set in the app's settings, so the choices do not depend on the zone of the
    // machine the tests run on.
    f.app.settings.zone = kZone;
    auto newer = make_thread(f.account.value, "t1", {"INBOX"});
    // A minute newer than t2, so t1 is first in the list and is the thread the keys act on.
    newer.last_message_date += 60;
    f.seed({newer, make_thread(f.account.value, "t2", {"INBOX"})});
}

TEST_F(Remind, SnoozeAndDismissTakeTheThreadOutAndRecordItsState) {
    struct Case {
        const char* name;
        // The keys go through update one after the other: snoozing takes two, the picker and then
        // the choice, dismissing just one.
        std::vector<Action> keys;
        ThreadState state;
        std::string description;
    };
    const Case cases[] = {
        {"snooze this evening",
         {Action(Action::Remind), Action::remind_choice(3)},
         {HideKind::Snoozed, utc(2027, 3, 13, 2)},
         "Snoozed until Mar 12, 18:00"},
        {"dismiss", {Action(Action::Dismiss)}, {HideKind::Dismissed, std::nullopt}, "Dismissed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailApp f;
        seed_two(f);
        std::vector<app::Task> tasks;
        // The tasks are collected and not yet run. The checks up to the settle call therefore show
        // what the user sees before the store has been written.
        for (const auto& key : c.keys) tasks.push_back(f.app.update(m::Action{key}));
        EXPECT_EQ(f.app.view_kind, app::ViewKind::Inbox);
        EXPECT_EQ(listed_ids(f.app), (std::vector<std::string>{"t2"}));
        EXPECT_EQ(f.app.thread_states.at(core::types::ThreadId("t1")), c.state);
        ASSERT_TRUE(f.app.mail_changes.entry());
        EXPECT_EQ(f.app.mail_changes.entry()->description, c.description);
        EXPECT_EQ(f.app.status, platform::names::local(c.description + " — Undo (⌘Z)"));
        f.settle(app::Task::batch(std::move(tasks)));
        EXPECT_EQ(sorted_labels(*f.stored("t1")), Labels{});
        const auto states = stored_states(f);
        ASSERT_EQ(states.size(), 1u);
        // The third member of a stored entry is its state, which must equal the one the app
        // already held in memory.
        EXPECT_EQ(std::get<2>(states[0]), c.state);
        f.drain();
        // The server is told only that the thread left the inbox. The snooze or dismissal itself
        // is kept in the local store.
        EXPECT_EQ(f.mail->calls(), Labels{"modify t1 -INBOX"});
    }
}

// A sync pass that read the server before the snooze's INBOX removal got there writes
// the thread back in the inbox, a moment old. That is no new mail: whether the removal
// is still queued or went out while the pass ran, the snooze stands.
TEST_F(Remind, ASyncPassThatReadTheServerBeforeTheSnoozeLeavesItStanding) {
    for (bool sent : {false, true}) {
        SCOPED_TRACE(sent ? "removal sent while the pass ran" : "removal still queued");
        MailApp f;
        auto gated = std::make_shared<app_test::GatedMail>();
        f.app.mail_providers[f.account] = gated;
        f.seed({make_thread(f.account.value, "t1", {"INBOX"}), make_thread(f.account.value, "t2", {"INBOX"})});
        // What the pass will bring back: t1 still in the inbox, as the server had it before the
        // removal.
        gated->synced.threads = {make_thread(f.account.value, "t1", {"INBOX"})};
        gated->synced.cursor = "7:2";
        app::Task pass = f.app.sync_account(f.account);
        auto passing = std::async(std::launch::async, [pass]() { return app_test::run(pass); });
        // Waiting here makes sure the pass is already at the provider when the snooze starts, so
        // that its answer counts as the older one.
        ASSERT_TRUE(gated->gate.wait_for_arrival());
        // The removal stays queued until the test sends it.
        ASSERT_TRUE(f.app.runs.start_lane(f.account));
        f.settle(f.app.hide_target("Snoozed", HideKind::Snoozed, f.clock + 3'600));
        if (sent) {
            f.drain();
            ASSERT_EQ(f.queued(), 0);
        }
        gated->gate.open();
        // Each message is settled with the work it leads to, so whatever the pass sets off is
        // finished before the checks.
        for (auto& msg : passing.get()) f.settle(f.app.update(std::move(msg)));
        // Store labels, stored state, state in memory and the visible list are checked apart,
        // since the late write could bring back any one of them and leave the others.
        EXPECT_EQ(sorted_labels(*f.stored("t1")), Labels{});
        EXPECT_EQ(stored_states(f).size(), 1u);
        EXPECT_TRUE(f.app.thread_states.contains(core::types::ThreadId("t1")));
        EXPECT_EQ(listed_ids(f.app), (std::vector<std::string>{"t2"}));
    }
}

TEST_F(Remind, UndoOfASnoozeBringsTheThreadBackAndForgetsItsState) {
    MailApp f;
    seed_two(f);
    (void)f.app.update(m::Action{Action(Action::Remind)});
    f.settle(f.app.update(m::Action{Action::remind_choice(4)}));
    ASSERT_EQ(stored_states(f).size(), 1u);
    // The snooze has been stored but not sent at this point, so undo has to take back the labels
    // and the state in the store as well as the list.
    f.settle(f.app.update(m::Action{Action(Action::Undo)}));
    EXPECT_EQ(f.app.status, "Undid: Snoozed until Mar 13, 8:00");
    EXPECT_EQ(listed_ids(f.app), (std::vector<std::string>{"t1", "t2"}));
    EXPECT_TRUE(f.app.thread_states.empty());
    EXPECT_TRUE(stored_states(f).empty());
    EXPECT_EQ(sorted_labels(*f.stored("t1")), Labels{"INBOX"});
    f.drain();
    // Here the server's final labels count, not the calls that led to them.
    EXPECT_EQ(f.mail->labels_of("t1"), Labels{"INBOX"});
}

TEST_F(Remind, NineOrNoThreadSnoozesNothing) {
    MailApp f;
    seed_two(f);
    (void)f.app.update(m::Action{Action(Action::Remind)});
    EXPECT_EQ(f.app.view_kind, app::ViewKind::RemindPicker);
    EXPECT_EQ(f.app.status, "Remind me… press 1–9 (Esc cancels)");
    // Choice 9 has no instant, so it yields no task. It still closes the picker and puts the inbox
    // count back in place of the prompt.
    EXPECT_TRUE(f.app.update(m::Action{Action::remind_choice(9)}).is_none());
    EXPECT_EQ(f.app.view_kind, app::ViewKind::Inbox);
    EXPECT_EQ(f.app.status, "Inbox · 2");
    EXPECT_EQ(listed_ids(f.app), (std::vector<std::string>{"t1", "t2"}));
    EXPECT_FALSE(f.app.mail_changes.entry());
    EXPECT_TRUE(f.app.thread_states.empty());

    // Without a thread to act on the picker does not open at all, and the view stays the inbox.
    MailApp empty;
    (void)empty.app.update(m::Action{Action(Action::Remind)});
    EXPECT_EQ(empty.app.status, "Nothing to remind");
    EXPECT_EQ(empty.app.view_kind, app::ViewKind::Inbox);
}

TEST_F(Remind, AFailedSnoozeIsRolledBack) {
    MailApp f;
    seed_two(f);
    // The trigger makes the store refuse the new state. The snooze has then already changed the
    // list on screen and fails on writing, which is the case that has to be rolled back.
    auto refused = block_on(f.app.store.with_conn([](store::db::Connection& c) {
        return c.exec(
            "CREATE TRIGGER no_state BEFORE INSERT ON thread_state BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    }));
    ASSERT_TRUE(refused) << refused.error().display();
    (void)f.app.update(m::Action{Action(Action::Remind)});
    f.settle(f.app.update(m::Action{Action::remind_choice(1)}));
    // Only the beginning is compared, because the rest is the store's own error text.
    EXPECT_EQ(f.app.status.rfind("Action failed (reverted): ", 0), 0u) << f.app.status;
    EXPECT_EQ(listed_ids(f.app), (std::vector<std::string>{"t1", "t2"}));
    EXPECT_TRUE(f.app.thread_states.empty());
    EXPECT_FALSE(f.app.mail_changes.entry());
    // The label change must not outlast the refused state: otherwise t1 would be out of the inbox
    // with nothing to bring it back. The empty queue shows that the server will not hear of it
    // either.
    EXPECT_EQ(sorted_labels(*f.stored("t1")), Labels{"INBOX"});
    EXPECT_EQ(f.queued(), 0);
}

TEST_F(Remind, ASnoozeComesBackWhenItIsDue) {
    MailApp f;
    seed_two(f);
    (void)f.app.update(m::Action{Action(Action::Remind)});
    f.settle(f.app.update(m::Action{Action::remind_choice(1)}));
    f.drain();
    ASSERT_EQ(listed_ids(f.app), (std::vector<std::string>{"t2"}));

    // A minute early: nothing wakes.
    f.clock += 3'540;
    // Due snoozes are looked for on the sync tick. Moving the clock alone wakes nothing.
    f.settle(f.app.update(m::SyncTick{}));
    EXPECT_EQ(listed_ids(f.app), (std::vector<std::string>{"t2"}));
    EXPECT_EQ(f.app.thread_states.size(), 1u);

    // 3,540 and 60 seconds make exactly the hour of choice 1, so a snooze is due at its instant
    // and not just after it.
    f.clock += 60;
    f.settle(f.app.update(m::SyncTick{}));
    EXPECT_EQ(listed_ids(f.app), (std::vector<std::string>{"t1", "t2"}));
    EXPECT_TRUE(f.app.thread_states.empty());
    EXPECT_TRUE(stored_states(f).empty());
    // The thread was read when it was snoozed and comes back unread, so that it stands out. That
    // label goes to the server along with INBOX.
    EXPECT_EQ(sorted_labels(*f.stored("t1")), (Labels{"INBOX", "UNREAD"}));
    f.drain();
    EXPECT_EQ(f.mail->labels_of("t1"), (Labels{"INBOX", "UNREAD"}));
}

}  // namespace
