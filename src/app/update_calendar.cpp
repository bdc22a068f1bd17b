// Update arms of the calendar pane: its calendars, events, sync and shown zone.

#include <algorithm>

#include <date/tz.h>

#include <fmt/format.h>

#include "app/arms.h"
#include "app/selection.h"
#include "core/calendar.h"

namespace app::arms {

// Holds the calendar pane's state: the calendars, the events loaded for the shown dates, the
// focused event, the view mode and the display zone. Sync results and changes of date, mode or
// calendar lead to a fresh load of events, which comes back as EventsLoaded and replaces the old
// ones. Keys pass through two functions: calendar_command answers the calendar's own commands, and
// in_calendar gives the general movement keys their meaning inside the pane. event_focus is an
// index, so it is checked against the focused events before use.
Task on(App& app, m::CalendarsLoaded msg) {
    if (msg.result) app.calendars = std::move(*msg.result);
    return Task::none();
}

Task on(App& app, m::EventsLoaded msg) {
    // A failed load keeps the events already on screen and only reports the error.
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
    // The sync result itself carries nothing to the screen; the calendars and events are loaded
    // again to show what it brought.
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
    // The switch flips on screen first, and the value written is the new one: a calendar that was
    // selected is stored as false. A toggle for an id no longer listed is ignored above.
    it->selected = !it->selected;
    // The lambda captures nothing and takes its arguments by value, so the coroutine owns them
    // after this arm has returned. The write's result is discarded, and Noop merely ends the task.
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
    // Local time is set first and stays unless the message names a zone that find_zone knows, so
    // an unknown name falls back to local.
    app.display_zone = ui::calendar::TzChoice::local();
    if (msg.zone && core::calendar::find_zone(*msg.zone)) app.display_zone = ui::calendar::TzChoice::of(*msg.zone);
    return Task::none();
}

// --- keys

using command::Action;

// An empty optional means the action is not a calendar command and the caller may try elsewhere;
// Task::none() means it was handled with nothing more to run.
std::optional<Task> calendar_command(App& app, const command::Action& a) {
    const auto focused = [&app] { return app.events_in_focus(); };
    switch (a.kind) {
        case Action::Calendar:
            return app.open_calendar();
        case Action::NewEvent:
            return app.new_event_editor();
        case Action::EditEvent: {
            const auto events = focused();
            if (app.event_focus < events.size()) return app.open_event_editor(events[app.event_focus].id);
            return Task::none();
        }
        case Action::DeleteEvent: {
            const auto events = focused();
            if (app.event_focus >= events.size()) return Task::none();
            // delete_event takes no argument, so the focused event has to be put in editing_event
            // before the call.
            app.editing_event = events[app.event_focus];
            return app.delete_event();
        }
        case Action::CalToday:
            app.calendar_date = app.today();
            app.event_focus = 0;
            return app.reload_calendar_events();
        case Action::CalPrev:
            return app.shift_calendar(-1);
        case Action::CalNext:
            return app.shift_calendar(+1);
        case Action::CalMonth:
        case Action::CalWeek:
        case Action::CalDay:
            app.calendar_mode = a.kind == Action::CalMonth  ? CalendarMode::Month
                                : a.kind == Action::CalWeek ? CalendarMode::Week
                                                            : CalendarMode::Day;
            // Another mode shows another span of days, so the old position means nothing there and
            // the focus starts from the first event.
            app.event_focus = 0;
            return app.reload_calendar_events();
        default:
            return std::nullopt;
    }
}

Task in_calendar(App& app, const command::Action& a) {
    switch (a.kind) {
        case Action::MoveDown: {
            const std::size_t n = app.events_in_focus().size();
            if (n > 0 && app.event_focus + 1 < n) ++app.event_focus;
            return Task::none();
        }
        case Action::MoveUp:
            if (app.event_focus > 0) --app.event_focus;
            return Task::none();
        case Action::Open: {
            const auto focused = app.events_in_focus();
            // With an event in focus, Open edits it; with none, as on an empty day, it starts a
            // new one.
            if (app.event_focus < focused.size()) return app.open_event_editor(focused[app.event_focus].id);
            return app.new_event_editor();
        }
        case Action::Back:
            return app.go_to_label("INBOX", "Inbox");
        case Action::Next:
            return app.shift_calendar(+1);
        case Action::Previous:
            return app.shift_calendar(-1);
        case Action::Compose:
            return app.new_event_editor();
        default:
            // Keys without a meaning of their own here are handled as in the mail list, which
            // passes on what it doesn't know either.
            return in_mail(app, a);
    }
}

}  // namespace app::arms
