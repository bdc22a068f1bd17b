// Update arms of the blocked-sender list.

#include <algorithm>

#include <fmt/format.h>

#include "app/arms.h"
#include "app/blocked.h"
#include "app/selection.h"

namespace app::arms {

// Keeps the blocked-sender overlay in step with the store and handles its keys. A loaded list
// replaces the one in memory, while an unblock takes the address off the screen at once and leaves
// the store write to a task. Whatever shortens the list also clamps blocklist_selection, which the
// keys use as an index into it.
Task on(App& app, m::BlockedLoaded loaded) {
    // A failed load or unblock leaves the list on screen as it is.
    if (!loaded.result) return Task::none();
    app.blocked = std::move(*loaded.result);
    clamp_index(app.blocklist_selection, app.blocked.size());
    return app.keep_blocked_visible();
}

Task on(App& app, m::UnblockClicked clicked) {
    std::erase(app.blocked, clicked.email);
    clamp_index(app.blocklist_selection, app.blocked.size());
    app.status = fmt::format("Unblocked {}", clicked.email);
    std::vector<Task> tasks;
    tasks.push_back(blocked::unblock(app.store, clicked.email));
    tasks.push_back(app.keep_blocked_visible());
    return Task::batch(std::move(tasks));
}

// --- keys

using command::Action;

Task in_blocklist(App& app, const command::Action& a) {
    switch (a.kind) {
        case Action::Back:
        case Action::Blocklist:
        case Action::Escape:
            app.close_overlay();
            return Task::none();
        case Action::Open:
        case Action::Trash:
            // The bound check also covers an empty list, where index 0 names no sender.
            if (app.blocklist_selection < app.blocked.size())
                return app.update(m::UnblockClicked{app.blocked[app.blocklist_selection]});
            return Task::none();
        case Action::MoveUp:
            if (app.blocklist_selection > 0) --app.blocklist_selection;
            return app.keep_blocked_visible();
        case Action::MoveDown:
            // Adding one to the selection, rather than taking one from size(), keeps an empty list
            // from wrapping around to a huge unsigned limit.
            if (app.blocklist_selection + 1 < app.blocked.size()) ++app.blocklist_selection;
            return app.keep_blocked_visible();
        default:
            return Task::none();
    }
}

}  // namespace app::arms
