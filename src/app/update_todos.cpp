// Update arms of the to-do pane and its editor, the calendar pane, the event editor and
// the invitations of the open thread.

#include <algorithm>

#include <date/tz.h>

#include <fmt/format.h>

#include "app/arms.h"
#include "app/todos.h"

namespace app::arms {

namespace {

void clamp_index(std::size_t& index, std::size_t count) {
    if (index >= count) index = count == 0 ? 0 : count - 1;
}

}  // namespace

// ---------------------------------------------------------------- to-dos

Task on(App& app, m::TodosLoaded msg) {
    const bool own_save = msg.save != 0 && msg.save == app.todo_save_pending;
    if (own_save) app.todo_save_pending = 0;
    if (!msg.result) {
        // A failed save keeps the editor open with its draft, so nothing typed is lost.
        if (msg.save != 0)
            app.status = fmt::format("Couldn't save to-do: {}", msg.result.error().display());
        else
            app.status = fmt::format("Error loading to-dos: {}", msg.result.error().display());
        return Task::none();
    }
    app.todos = std::move(*msg.result);
    clamp_index(app.todo_selection, app.todos.size());
    if (own_save && app.view_kind == ViewKind::TodoEditor) {
        app.todo_draft = TodoDraft{};
        app.close_overlay();
    }
    // Where the list is shown, its count says the save landed; elsewhere the word does.
    if (app.view_kind == ViewKind::Todos)
        app.status = app.todos_status();
    else if (msg.save != 0)
        app.status = "Saved to-do";
    return Task::none();
}

Task on(App& app, m::TodoToggled msg) { return app.toggle_todo(msg.id); }
Task on(App& app, m::TodoClicked msg) { return app.open_todo_editor(msg.id); }

Task on(App& app, m::TodoDeleteRequested msg) {
    auto it = std::find_if(app.todos.begin(), app.todos.end(), [&](const auto& t) { return t.id == msg.id; });
    if (it != app.todos.end()) app.todos.erase(it);
    clamp_index(app.todo_selection, app.todos.size());
    app.status = "Deleted to-do";
    return todos::delete_task(app, msg.id);
}

Task on(App& app, m::TodoTitleChanged msg) {
    app.todo_draft.title = std::move(msg.text);
    return Task::none();
}
Task on(App& app, m::TodoDueChanged msg) {
    app.todo_draft.due = std::move(msg.text);
    return Task::none();
}
Task on(App& app, m::TodoNotesChanged msg) {
    app.todo_draft.notes = std::move(msg.text);
    return Task::none();
}
Task on(App& app, m::TodoEditorSubmitted) { return app.save_todo(); }

Task on(App& app, m::TodoEditorClosed) {
    app.todo_draft = TodoDraft{};
    // A save still under way finishes, but no longer closes an editor.
    app.todo_save_pending = 0;
    app.close_overlay();
    return Task::none();
}

Task on(App& app, m::TodoSuggested msg) {
    if (!msg.result) {
        app.status = fmt::format("Couldn't draft to-do: {}", msg.result.error().display());
        return Task::none();
    }
    return app.open_todo_editor_from_suggestion(std::move(*msg.result));
}

// ---------------------------------------------------------------- calendar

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
    if (msg.zone) {
        try {
            (void)date::locate_zone(*msg.zone);
            app.display_zone = ui::calendar::TzChoice::of(*msg.zone);
        } catch (const std::exception&) {
        }
    }
    return Task::none();
}

Task on(App& app, m::EventClicked msg) { return app.open_event_editor(msg.event_id); }

Task on(App& app, m::EventSaved msg) {
    app.event_write_pending = false;
    if (!msg.result) {
        app.status = fmt::format("Couldn't save event: {}", msg.result.error().display());
        return Task::none();
    }
    app.status = "Event saved";
    app.editing_event.reset();
    app.event_draft = core::calendar::EventDraft{};
    app.show_pane(ViewKind::Calendar);
    std::vector<Task> tasks;
    tasks.push_back(app.reload_calendar_events());
    tasks.push_back(app.sync_active_calendars());
    return Task::batch(std::move(tasks));
}

Task on(App& app, m::EventDeleted msg) {
    app.event_write_pending = false;
    if (!msg.result) {
        app.status = fmt::format("Couldn't delete event: {}", msg.result.error().display());
        return Task::none();
    }
    app.status = "Event deleted";
    app.editing_event.reset();
    app.show_pane(ViewKind::Calendar);
    std::vector<Task> tasks;
    tasks.push_back(app.reload_calendar_events());
    tasks.push_back(app.sync_active_calendars());
    return Task::batch(std::move(tasks));
}

Task on(App& app, m::EventTitleChanged msg) {
    app.event_draft.title = std::move(msg.text);
    return Task::none();
}
Task on(App& app, m::EventStartChanged msg) {
    app.event_draft.start = std::move(msg.text);
    return Task::none();
}
Task on(App& app, m::EventEndChanged msg) {
    app.event_draft.end = std::move(msg.text);
    return Task::none();
}
Task on(App& app, m::EventLocationChanged msg) {
    app.event_draft.location = std::move(msg.text);
    return Task::none();
}
Task on(App& app, m::EventDescriptionChanged msg) {
    app.event_draft.description = std::move(msg.text);
    return Task::none();
}
Task on(App& app, m::EventGuestsChanged msg) {
    app.event_draft.attendees = std::move(msg.text);
    return Task::none();
}
Task on(App& app, m::EventAllDayToggled msg) {
    app.event_draft.all_day = msg.all_day;
    return Task::none();
}
Task on(App& app, m::EventCalendarChanged msg) {
    app.event_draft.calendar_id = std::move(msg.calendar_id);
    return Task::none();
}
Task on(App& app, m::EventEditorSubmitted) { return app.save_event(); }
Task on(App& app, m::EventDeleteClicked) { return app.delete_event(); }

Task on(App& app, m::EventEditorClosed) {
    app.event_draft = core::calendar::EventDraft{};
    app.editing_event.reset();
    app.show_pane(ViewKind::Calendar);
    return Task::none();
}

// ---------------------------------------------------------------- invitations

Task on(App& app, m::RsvpClicked msg) { return app.respond_to_invite(msg.message_id, msg.choice); }

Task on(App& app, m::InviteActioned msg) {
    std::optional<std::pair<ThreadId, std::optional<core::calendar::ResponseStatus>>> pending;
    if (auto it = app.invite_pending.find(msg.message_id); it != app.invite_pending.end()) {
        pending = std::move(it->second);
        app.invite_pending.erase(it);
    }
    if (!msg.result) {
        app.status = fmt::format("Couldn't RSVP: {}", msg.result.error().display());
        // The card goes back to the answer it showed before, while its thread is open.
        if (pending && app.reader_thread && app.reader_thread->id == pending->first) {
            if (pending->second)
                app.invite_responses[msg.message_id] = *pending->second;
            else
                app.invite_responses.erase(msg.message_id);
        }
        return Task::none();
    }
    app.status = "RSVP sent";
    return app.sync_active_calendars();
}

Task on(App& app, m::InvitesLoaded msg) {
    if (!msg.result) return Task::none();
    // Only for the thread it was looked up for; a late one for another thread is stale.
    if (!app.reader_thread || app.reader_thread->id != msg.thread_id) return Task::none();
    app.thread_invites.clear();
    for (auto& [id, invite] : *msg.result) app.thread_invites.insert_or_assign(id, std::move(invite));
    return Task::none();
}

}  // namespace app::arms
