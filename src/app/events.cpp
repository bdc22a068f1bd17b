// Event editing and invitation answers. Changes go to the calendar service directly and
// the store is updated from its answer.

#include <algorithm>

#include "app/state.h"
#include "core/text.h"
#include "kit/operation.h"

namespace app {

namespace m = message;
using core::calendar::CalEvent;
using core::calendar::EventDraft;
using core::calendar::ResponseStatus;
using provider::calendar::CalendarProvider;

namespace {

// Matches these two roles exactly; a calendar with any other role is passed over when a new event
// picks its default.
bool writable(const core::calendar::Calendar& c) { return c.access_role == "owner" || c.access_role == "writer"; }

// No leaves the switch and shares the final return, so every path yields a status.
ResponseStatus status_of(provider::RsvpChoice choice) {
    switch (choice) {
        case provider::RsvpChoice::Yes: return ResponseStatus::Accepted;
        case provider::RsvpChoice::Maybe: return ResponseStatus::Tentative;
        case provider::RsvpChoice::No: break;
    }
    return ResponseStatus::Declined;
}

// The service is written first and the store only after it has answered, so a refused save leaves
// the stored events as they were. What goes into the store is the event the service returned, not
// the draft. The arguments are taken by value because the coroutine may still be running after the
// caller's form and maps have changed.
asio::awaitable<core::Result<CalEvent>> save_body(std::string calendar_id, EventDraft draft, AccountId account,
                                                  std::shared_ptr<CalendarProvider> provider, store::Store store) {
    // Two statements, not one conditional expression with co_await in both arms
    // (cmake/Compiler.cmake).
    core::Result<CalEvent> saved = core::AppError::other("no answer");
    // An event id in the draft means the event exists and is updated; without one it is created.
    if (draft.event_id)
        saved = co_await provider->update_event(calendar_id, std::move(draft));
    else
        saved = co_await provider->create_event(calendar_id, std::move(draft));
    if (!saved) co_return saved.error();
    // Copied, not moved, because the same event is also the result handed back at the end.
    std::vector<CalEvent> rows(1, *saved);
    CORE_CO_TRY_VOID(co_await store.upsert_events(std::move(account), std::move(rows)));
    co_return std::move(*saved);
}

asio::awaitable<core::Result<std::string>> delete_body(AccountId account, std::string calendar_id,
                                                       std::string event_id,
                                                       std::shared_ptr<CalendarProvider> provider,
                                                       store::Store store) {
    // The calendar id is still needed for the store, so it is moved only in the second call.
    CORE_CO_TRY_VOID(co_await provider->delete_event(calendar_id, event_id));
    std::vector<std::string> ids(1, event_id);
    CORE_CO_TRY_VOID(co_await store.delete_events(std::move(account), std::move(calendar_id), std::move(ids)));
    co_return event_id;
}

asio::awaitable<core::Result<void>> rsvp_body(std::string uid, std::string raw, provider::RsvpChoice choice,
                                              std::shared_ptr<CalendarProvider> provider) {
    co_return co_await provider->respond_to_invite(std::move(uid), std::move(raw), choice);
}

}  // namespace

// Opens the form on the day shown in the calendar, with a one-hour slot: for 10 March 2026 it runs
// from "2026-03-10 09:00" to "2026-03-10 10:00". The first writable primary calendar is
// preselected, else the first writable one; with neither, the calendar id is left empty.
Task App::new_event_editor() {
    const core::calendar::Calendar* chosen = nullptr;
    for (const auto& c : calendars) {
        if (writable(c) && c.primary_cal) {
            chosen = &c;
            break;
        }
    }
    if (!chosen) {
        auto it = std::find_if(calendars.begin(), calendars.end(), writable);
        if (it != calendars.end()) chosen = &*it;
    }
    const std::string day = date::format("%Y-%m-%d", calendar_date);
    // With no event being edited, delete_event does nothing while this form is open.
    editing_event.reset();
    EventDraft d;
    d.calendar_id = chosen ? chosen->id : std::string();
    d.start = day + " 09:00";
    d.end = day + " 10:00";
    event_draft = std::move(d);
    open_overlay(ViewKind::EventEditor);
    return kit::focus<Message>(event_title_input_id);
}

Task App::open_event_editor(const std::string& event_id) {
    auto it = std::find_if(events.begin(), events.end(), [&](const CalEvent& e) { return e.id == event_id; });
    if (it == events.end()) return Task::none();
    // The draft holds what the user edits, with times read in the local zone, while editing_event
    // keeps its own copy of the event as it was opened. An id no longer in the list opens nothing.
    event_draft = EventDraft::from_event(*it, settings.local_tz());
    editing_event = *it;
    open_overlay(ViewKind::EventEditor);
    return kit::focus<Message>(event_title_input_id);
}

Task App::save_event() {
    // One write at a time: a second submit before the answer would make a second event.
    if (editor_writes.event_writing()) return Task::none();
    // A copy is sent, so the form keeps its text while the write runs.
    EventDraft draft = event_draft;
    if (core::text::blank(draft.title)) {
        status = "Event needs a title";
        return Task::none();
    }
    auto cal = std::find_if(calendars.begin(), calendars.end(),
                            [&](const auto& c) { return c.id == draft.calendar_id; });
    if (cal == calendars.end()) {
        status = "Pick a calendar for this event";
        return Task::none();
    }
    // The account comes from the calendar picked in the form, so that calendar decides which
    // provider gets the write.
    auto provider = calendar_providers.find(AccountId(cal->account_id));
    if (provider == calendar_providers.end() || !provider->second) {
        status = "That account isn't connected";
        return Task::none();
    }
    status = draft.event_id ? "Saving…" : "Creating event…";
    // Marked only once every check has passed; an early return above must not leave a write marked
    // that never started.
    editor_writes.start_event_write();
    return Task::perform(save_body(cal->id, std::move(draft), AccountId(cal->account_id), provider->second, store),
                         [](core::Result<CalEvent> r) { return Message(m::EventSaved{std::move(r)}); });
}

// Works from the event as opened, not from the draft, so picking another calendar in the form does
// not redirect the deletion. It shares the write mark with save_event, which keeps a save and a
// delete from overlapping.
Task App::delete_event() {
    if (!editing_event) return Task::none();
    if (editor_writes.event_writing()) return Task::none();
    auto provider = calendar_providers.find(AccountId(editing_event->account_id));
    if (provider == calendar_providers.end() || !provider->second) {
        status = "That account isn't connected";
        return Task::none();
    }
    status = "Deleting…";
    editor_writes.start_event_write();
    return Task::perform(delete_body(AccountId(editing_event->account_id), editing_event->calendar_id,
                                     editing_event->id, provider->second, store),
                         [](core::Result<std::string> r) { return Message(m::EventDeleted{std::move(r)}); });
}

// Shows the chosen answer at once and sends it in the background. The provider is that of the
// account owning the open thread, so without an open thread nothing is sent.
Task App::respond_to_invite(const MessageId& message_id, provider::RsvpChoice choice) {
    auto invite = thread_invites.find(message_id);
    if (invite == thread_invites.end()) return Task::none();
    if (!invite->second.ical_uid) {
        status = "This invite has no event id to respond to";
        return Task::none();
    }
    if (!reader_thread) return Task::none();
    auto provider = calendar_providers.find(reader_thread->account_id);
    if (provider == calendar_providers.end() || !provider->second) {
        status = "That account isn't connected";
        return Task::none();
    }
    // One answer per invitation on the wire, so two cannot race: a later choice waits.
    if (auto busy = invite_pending.find(message_id); busy != invite_pending.end()) {
        // Only the latest waiting choice is kept: with Yes on the wire, Maybe and then No leaves
        // No queued, and Maybe is never sent.
        busy->second.queued = choice;
        invite_responses.insert_or_assign(message_id, status_of(choice));
        return Task::none();
    }
    // Read before the new answer overwrites it below; the in-flight entry carries it alongside the
    // new status. It stays empty when no answer was recorded.
    std::optional<ResponseStatus> before;
    if (auto it = invite_responses.find(message_id); it != invite_responses.end()) before = it->second;
    invite_pending.insert_or_assign(message_id, InviteInFlight{reader_thread->id, before, status_of(choice), {}});
    invite_responses.insert_or_assign(message_id, status_of(choice));
    status = "Sending RSVP…";
    // The message id is captured by value, since the reference parameter may be gone by the time
    // the answer arrives.
    return Task::perform(rsvp_body(*invite->second.ical_uid, invite->second.raw_ics, choice, provider->second),
                         [message_id](core::Result<void> r) {
                             return Message(m::InviteActioned{std::move(r), message_id});
                         });
}

}  // namespace app
