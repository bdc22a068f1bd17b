// Update arms of the calendar pane: its calendars, events, sync and shown zone.

#include <algorithm>

#include <date/tz.h>

#include <fmt/format.h>

#include "app/arms.h"
#include "app/selection.h"
#include "core/calendar.h"

namespace app::arms {

Task on(App& app, m::CalendarsLoaded msg) {
    if (msg.result) app.calendars = std::move(*msg.result);
    return Task::none();
}

Task on(App& app, m::EventsLoaded msg) {
    if (!msg.result) {
        app.status = fmt::format("Error loading events: {}", msg.result.error().display());
        return Task::none();
    }
    app.events = std::move(*msg.result);
    clamp_index(app.event_focus, app.events.size());
    return Task::none();
}

Task on(App& app, m::CalendarSynced msg) {
    if (!msg.result) {
        app.status = fmt::format("Calendar sync failed: {}", msg.result.error().display());
        return Task::none();
    }
    app.status = "Calendar synced";
    std::vector<Task> tasks;
    tasks.push_back(app.reload_calendars());
    tasks.push_back(app.reload_calendar_events());
    return Task::batch(std::move(tasks));
}

Task on(App& app, m::CalendarToggled msg) {
    auto it = std::find_if(app.calendars.begin(), app.calendars.end(),
                           [&](const auto& c) { return c.id == msg.calendar_id; });
    if (it == app.calendars.end()) return Task::none();
    it->selected = !it->selected;
    auto write = [](store::Store s, AccountId account, std::string id, bool selected) -> asio::awaitable<Message> {
        (void)co_await s.set_calendar_selected(std::move(account), std::move(id), selected);
        co_return Message(m::Noop{});
    };
    std::vector<Task> tasks;
    tasks.push_back(Task::perform(write(app.store, AccountId(it->account_id), it->id, it->selected)));
    tasks.push_back(app.reload_calendar_events());
    return Task::batch(std::move(tasks));
}

Task on(App& app, m::TimeZoneSelected msg) {
    app.display_zone = ui::calendar::TzChoice::local();
    if (msg.zone && core::calendar::find_zone(*msg.zone)) app.display_zone = ui::calendar::TzChoice::of(*msg.zone);
    return Task::none();
}

}  // namespace app::arms
