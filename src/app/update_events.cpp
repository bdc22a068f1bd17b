// Update arms of the event editor: its fields, saving and deleting an event.

#include <fmt/format.h>

#include "app/arms.h"

namespace app::arms {

// Keeps the event editor's working copy and carries its outcome back to the calendar pane. Typed
// fields go straight into event_draft, and saving or deleting is left to App, with the result
// arriving later as EventSaved or EventDeleted. Success or closing the editor clears editing_event
// and returns to the calendar, while a failure changes only the status, so the user can try again.
Task on(App& app, m::EventClicked msg) { return app.open_event_editor(msg.event_id); }

Task on(App& app, m::EventSaved msg) {
    // The write is closed before the result is examined, so a failed save doesn't leave it counted
    // as still running.
    app.editor_writes.end_event_write();
    if (!msg.result) {
        app.status = fmt::format("Couldn't save event: {}", msg.result.error().display());
        return Task::none();
    }
    app.status = "Event saved";
    app.editing_event.reset();
    app.event_draft = core::calendar::EventDraft{};
    app.show_pane(ViewKind::Calendar);
    // The events are loaded again for the pane, and a sync is started alongside.
    std::vector<Task> tasks;
    tasks.push_back(app.reload_calendar_events());
    tasks.push_back(app.sync_active_calendars());
    return Task::batch(std::move(tasks));
}

Task on(App& app, m::EventDeleted msg) {
    // As with a save, the write ends whether or not the delete succeeded.
    app.editor_writes.end_event_write();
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
// Start and end are kept as the text typed, with no parsing at this point, so a half-typed time is
// a normal state of the draft.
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
// Only the flag changes; the start and end texts stay as they were.
Task on(App& app, m::EventAllDayToggled msg) {
    app.event_draft.all_day = msg.all_day;
    return Task::none();
}
Task on(App& app, m::EventCalendarChanged msg) {
    app.event_draft.calendar_id = std::move(msg.calendar_id);
    return Task::none();
}
// The editor stays open after this, and leaves the screen when EventSaved reports success.
Task on(App& app, m::EventEditorSubmitted) { return app.save_event(); }
Task on(App& app, m::EventDeleteClicked) { return app.delete_event(); }

Task on(App& app, m::EventEditorClosed) {
    app.event_draft = core::calendar::EventDraft{};
    app.editing_event.reset();
    app.show_pane(ViewKind::Calendar);
    return Task::none();
}

}  // namespace app::arms
