// The calendar pane's header and display zone: the picker's entries in several local
// zones, the period titles, the zone arithmetic on clock-change days, and the pane drawn
// with its picker, toggles and buttons.

#include <gtest/gtest.h>

#include "ui/root.h"
#include "ui/support/calendar_views.h"

namespace {

using namespace view_test;
using app::CalendarMode;
using ui::calendar::DispZone;
using ui::calendar::TzChoice;
namespace m = app::message;

std::vector<std::string> texts_of(const std::vector<TzChoice>& entries, std::string_view local) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(ui::calendar::display_text(e, local));
    return out;
}

TEST_F(CalendarViews, ThePickerListsTheLocalEntryAndTheOtherZonesNearestFirst) {
    struct Case {
        const char* local;
        std::size_t count;
        std::vector<std::string> first;  // the leading entries
        std::vector<std::string> also;
        std::vector<std::string> absent = {};
    };
    const Case cases[] = {
        // Paris is UTC+1 in March: its own zone isn't repeated; UTC and London (both 0)
        // keep their order and come before Athens (+2) at the same distance.
        {"Europe/Paris", 19, {"Europe/Paris · local", "UTC", "Europe/London", "Europe/Athens", "Europe/Moscow"}, {}},
        // A zone outside the list leaves every fixed zone in. In March Phoenix (−7)
        // ties Los Angeles; Anchorage (−8) and Denver (−6) are an hour off: west first.
        {"America/Phoenix",
         20,
         {"America/Phoenix · local", "America/Los Angeles", "America/Anchorage", "America/Denver"},
         {}},
        // A link and its target are one zone: the local entry stands for UTC under
        // any of its names, and for London as "GB".
        {"Etc/UTC", 19, {"Etc/UTC · local", "Europe/London"}, {"Europe/Paris"}, {"UTC"}},
        {"UTC", 19, {"UTC · local", "Europe/London"}, {"Europe/Paris"}, {"Etc/UTC"}},
        {"Etc/Zulu", 19, {"Etc/Zulu · local", "Europe/London"}, {"Europe/Paris"}, {"UTC"}},
        {"Europe/London", 19, {"Europe/London · local", "UTC"}, {"Europe/Paris"}},
        {"GB", 19, {"GB · local", "UTC"}, {"Europe/Paris"}, {"Europe/London"}},
        // Same offset, other zones: Lisbon keeps London and UTC.
        {"Europe/Lisbon", 20, {"Europe/Lisbon · local", "UTC", "Europe/London"}, {}},
        {"Nowhere/Atlantis", 20, {"Local time", "UTC", "Europe/London"}, {"Asia/Tokyo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        const auto texts = texts_of(ui::calendar::picker_entries(kNow, c.local), c.local);
        EXPECT_EQ(texts.size(), c.count);
        ASSERT_GE(texts.size(), c.first.size());
        EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + c.first.size()), c.first);
        for (const auto& name : c.also) EXPECT_NE(std::find(texts.begin(), texts.end(), name), texts.end()) << name;
        for (const auto& name : c.absent) EXPECT_EQ(std::find(texts.begin(), texts.end(), name), texts.end()) << name;
    }
}

TEST_F(CalendarViews, PeriodTitles) {
    struct Case {
        date::year_month_day focus;
        CalendarMode mode;
        const char* title;
    };
    const Case cases[] = {
        {ymd(2026, 3, 10), CalendarMode::Month, "March 2026"},
        {ymd(2026, 3, 10), CalendarMode::Week, "Mar 9 – Mar 15"},
        {ymd(2026, 4, 1), CalendarMode::Week, "Mar 30 – Apr 5"},
        {ymd(2025, 12, 31), CalendarMode::Week, "Dec 29 – Jan 4"},
        {ymd(2026, 3, 15), CalendarMode::Week, "Mar 9 – Mar 15"},  // a Sunday is the week's last day
        {ymd(2026, 3, 3), CalendarMode::Day, "Tuesday, March 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::calendar::period_title(c.focus, c.mode), c.title);
}

TEST_F(CalendarViews, DayStartsTakeTheFirstInstantOfTheDate) {
    struct Case {
        const char* name;
        const char* zone;
        date::year_month_day day;
        std::int64_t start;
    };
    const Case cases[] = {
        {"an ordinary day", "Europe/Berlin", ymd(2026, 3, 10), at("Europe/Berlin", 2026, 3, 10)},
        // 00:00 to 01:00 never happened there: the day starts at the jump, 03:00 UTC.
        {"a skipped midnight", "America/Sao_Paulo", ymd(2018, 11, 4), 1541300400},
        // Havana's clocks went back from 01:00 to 00:00: the earlier midnight.
        {"a doubled midnight", "America/Havana", ymd(2026, 11, 1), 1793505600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DispZone zone(date::locate_zone(c.zone), kNow);
        EXPECT_EQ(zone.day_start(c.day), c.start);
        EXPECT_EQ(zone.wall_minutes(c.start - 1, c.day), 0);
    }
    // The day after the skipped midnight starts at 01:00 on the wall: an hour in.
    const DispZone sao(date::locate_zone("America/Sao_Paulo"), kNow);
    EXPECT_EQ(sao.wall_minutes(1541300400, ymd(2018, 11, 4)), 60);
    EXPECT_EQ(sao.hour(1541300400), 1);
    EXPECT_EQ(sao.fmt_time(1541300400 + 5 * 60), "01:05");
}

TEST_F(CalendarViews, TheDisplayZoneAndTodayFollowTheSettings) {
    // 02:00 UTC on Mar 10: 11:00 in Tokyo (the machine), still Mar 9 in Los Angeles.
    EXPECT_EQ(DispZone::of(app).today(), ymd(2026, 3, 10));
    EXPECT_EQ(DispZone::of(app).fmt_time(kNow), "11:00");
    app.display_zone = TzChoice::of("America/Los_Angeles");
    EXPECT_EQ(DispZone::of(app).today(), ymd(2026, 3, 9));
    EXPECT_EQ(DispZone::of(app).hour(kNow), 19);
    EXPECT_EQ(DispZone::local(app).today(), ymd(2026, 3, 10));
}

TEST_F(CalendarViews, TheHeaderShowsThePickerOnlyOutsideMonthMode) {
    app.calendar_date = ymd(2026, 3, 10);
    struct Case {
        CalendarMode mode;
        const char* title;
        bool picker;
    };
    for (const Case c :
         {Case{CalendarMode::Month, "March 2026", false}, Case{CalendarMode::Week, "Mar 9 – Mar 15", true},
          Case{CalendarMode::Day, "Tuesday, March 10", true}}) {
        SCOPED_TRACE(c.title);
        app.calendar_mode = c.mode;
        auto d = show(ui::calendar::view(app));
        EXPECT_TRUE(d.has(c.title));
        EXPECT_EQ(d.has("Asia/Tokyo · local"), c.picker);
        for (const char* s : {"Today", "Month", "Week", "Day", "New"}) EXPECT_TRUE(d.has(s)) << s;
    }
}

// In the whole window from its 800 px minimum up, the period title is drawn whole in
// every mode and so is the zone in the picker, with the local zone's long name or a
// chosen zone shown: where the header row is too narrow the title stands on a line of
// its own above the controls, which go on to further lines as they need. Every control
// stays whole inside the window and covers neither the title nor another control.
TEST_F(CalendarViews, TheHeaderShowsItsWholeTitleAndZoneAtEverySize) {
    app.calendar_date = ymd(2026, 12, 16);  // a Wednesday, with a long month name
    app.show_pane(app::ViewKind::Calendar);
    local_zone("America/Argentina/Buenos_Aires");
    const TzChoice zones[] = {TzChoice::local(), TzChoice::of("America/Los_Angeles")};
    for (const kit::Size size : {kit::Size{800, 600}, kit::Size{1200, 800}, kit::Size{1400, 900}}) {
        for (const TzChoice& zone : zones) {
            for (const CalendarMode mode : {CalendarMode::Month, CalendarMode::Week, CalendarMode::Day}) {
                const std::string full = ui::calendar::period_title(app.calendar_date, mode);
                const std::string zone_text = ui::calendar::display_text(zone, app.settings.zone);
                SCOPED_TRACE(std::to_string(static_cast<int>(size.width)) + " " + full + " " + zone_text);
                app.calendar_mode = mode;
                app.display_zone = zone;
                h.ui.resize(size);
                auto d = show(ui::root_view(app));
                const auto title = d.find(full);
                ASSERT_TRUE(title.has_value()) << "drawn: " << ::testing::PrintToString(d.all());
                std::vector<QRectF> controls;
                if (mode != CalendarMode::Month) {
                    const auto picker = d.find(zone_text);
                    ASSERT_TRUE(picker.has_value()) << "drawn: " << ::testing::PrintToString(d.all());
                    controls.push_back(picker->rect);
                }
                for (const char* s : {"Today", "Month", "Week", "Day", "New"}) {
                    const auto control = d.find(s);
                    ASSERT_TRUE(control.has_value()) << s;
                    controls.push_back(control->rect);
                }
                for (std::size_t i = 0; i < controls.size(); ++i) {
                    EXPECT_LE(controls[i].right(), size.width) << i;
                    EXPECT_FALSE(controls[i].intersects(title->rect)) << i;
                    for (std::size_t j = i + 1; j < controls.size(); ++j)
                        EXPECT_FALSE(controls[i].intersects(controls[j])) << i << " " << j;
                }
            }
        }
    }
}

TEST_F(CalendarViews, TheNewButtonLightensUnderThePointer) {
    const auto p = palette();
    show(ui::calendar::view(app));
    h.send(kit::event::MouseMoved{{1, 1}});
    const auto resting = h.drawing().fill_behind("New");
    ASSERT_TRUE(resting.has_value());
    EXPECT_TRUE(same_colour(*resting, p.accent));

    const auto label = h.drawing().find("New");
    h.send(kit::event::MouseMoved{
        {static_cast<float>(label->rect.center().x()), static_cast<float>(label->rect.center().y())}});
    const auto hovered = h.drawing().fill_behind("New");
    ASSERT_TRUE(hovered.has_value());
    EXPECT_GT(hovered->lightnessF(), resting->lightnessF());
    EXPECT_EQ(hovered->hue(), resting->hue());
}

TEST_F(CalendarViews, ChoosingAZoneSendsItsStoredName) {
    app.calendar_mode = CalendarMode::Week;
    app.calendar_date = ymd(2026, 3, 10);
    show(ui::calendar::view(app));
    h.click_text("Asia/Tokyo · local");
    h.show(ui::calendar::view(app));
    h.click_text("America/Los Angeles");
    // Once chosen the field shows it; the local entry is then only in the open menu.
    app.display_zone = TzChoice::of("America/Los_Angeles");
    auto d = show(ui::calendar::view(app));
    EXPECT_FALSE(d.has("Asia/Tokyo · local"));
    h.click_text("America/Los Angeles");
    h.click_text("Asia/Tokyo · local");
    auto sent = h.take();
    std::vector<std::optional<std::string>> chosen;
    for (auto& s : sent)
        if (auto* z = std::get_if<m::TimeZoneSelected>(&s)) chosen.push_back(z->zone);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0], std::optional<std::string>("America/Los_Angeles"));
    EXPECT_EQ(chosen[1], std::nullopt);
}

TEST_F(CalendarViews, TogglesShowEachCalendarInItsAccountsColour) {
    const auto p = palette();
    app.accounts = {account("acc-1"), account("acc-2")};
    core::calendar::Calendar work{"acc-2", "work", "Work", std::nullopt, true, "owner", true};
    core::calendar::Calendar hidden{"acc-1", "hidden", "Birthdays", std::nullopt, false, "reader", false};
    core::calendar::Calendar stray{"acc-9", "stray", "Shared", std::nullopt, false, "reader", true};
    app.calendars = {work, hidden, stray};
    auto d = show(ui::calendar::view(app));

    auto dot_left_of = [&](const std::string& name) -> std::optional<QColor> {
        auto t = d.find(name);
        if (!t) return std::nullopt;
        for (const auto& f : d.fills)
            if (f.rect.width() == 8 && f.rect.height() == 8 && f.rect.right() <= t->rect.left() &&
                f.rect.right() > t->rect.left() - 8 && std::abs(f.rect.center().y() - t->rect.center().y()) < 6)
                return f.colour;
        return std::nullopt;
    };
    const auto work_dot = dot_left_of("Work");
    const auto hidden_dot = dot_left_of("Birthdays");
    const auto stray_dot = dot_left_of("Shared");
    ASSERT_TRUE(work_dot && hidden_dot && stray_dot);
    EXPECT_TRUE(same_colour(*work_dot, ui::theme::account_colour(1)));
    EXPECT_TRUE(same_colour(*hidden_dot, p.muted));
    EXPECT_TRUE(same_colour(*stray_dot, p.accent));
    EXPECT_TRUE(same_colour(d.find("Birthdays")->colour, p.muted));
    EXPECT_TRUE(same_colour(d.find("Work")->colour, p.soft));

    h.click_text("Birthdays");
    h.click_text("New");
    h.click_text("›");
    auto sent = h.take();
    ASSERT_EQ(sent.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<m::CalendarToggled>(sent[0]));
    EXPECT_EQ(std::get<m::CalendarToggled>(sent[0]).calendar_id, "hidden");
    ASSERT_TRUE(std::holds_alternative<m::Action>(sent[1]));
    EXPECT_EQ(std::get<m::Action>(sent[1]).action, app::command::Action(app::command::Action::NewEvent));
    EXPECT_EQ(std::get<m::Action>(sent[2]).action, app::command::Action(app::command::Action::CalNext));
}

}  // namespace
