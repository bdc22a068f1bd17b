// Update arms of the invitations in the open thread and their answers.

#include <fmt/format.h>

#include "app/arms.h"

namespace app::arms {

Task on(App& app, m::RsvpClicked msg) { return app.respond_to_invite(msg.message_id, msg.choice); }

Task on(App& app, m::InviteActioned msg) {
    std::optional<InviteInFlight> pending;
    if (auto it = app.invite_pending.find(msg.message_id); it != app.invite_pending.end()) {
        pending = std::move(it->second);
        app.invite_pending.erase(it);
    }
    const bool open = pending && app.reader_thread && app.reader_thread->id == pending->thread;
    // What the card falls back to if the next answer fails: this one if it went through.
    std::optional<core::calendar::ResponseStatus> fallback;
    if (pending) fallback = msg.result ? std::optional(pending->sent) : pending->before;
    auto show_fallback = [&] {
        if (!open) return;
        if (fallback)
            app.invite_responses[msg.message_id] = *fallback;
        else
            app.invite_responses.erase(msg.message_id);
    };
    if (pending && pending->queued) {
        // The choice made meanwhile goes out now, with the fallback as its "before".
        show_fallback();
        return app.respond_to_invite(msg.message_id, *pending->queued);
    }
    if (!msg.result) {
        app.status = fmt::format("Couldn't RSVP: {}", msg.result.error().display());
        // The card goes back to the answer it showed before, while its thread is open.
        show_fallback();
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
