// Update arms of the background prefetchers of bodies and attachments.

#include "app/arms.h"

namespace app::arms {

Task on(App& app, m::BodiesPrefetched p) {
    app.prefetching = false;
    app.prefetch_left = p.left;
    std::vector<Task> tasks;
    tasks.push_back(app.forget_signed_out(p.ran_under));
    if (p.online) {
        // Another batch needs both progress and a remainder: 20 fetched with 80 left goes on,
        // while 0 fetched with 80 left stops instead of repeating the same fruitless batch.
        if (p.fetched > 0 && p.left > 0) tasks.push_back(app.maybe_prefetch());
    } else {
        app.online = false;
    }
    // Attachments get their turn after every batch of bodies, whichever branch was taken above.
    tasks.push_back(app.maybe_prefetch_attachments());
    return Task::batch(std::move(tasks));
}

Task on(App& app, m::AttachmentsPrefetched p) {
    app.prefetching_attachments = false;
    std::vector<Task> tasks;
    tasks.push_back(app.forget_signed_out(p.ran_under));
    if (!p.online) {
        app.caching_attachments = false;
        app.online = false;
    } else {
        app.caching_attachments = p.more;
        // The same progress rule as for bodies, with a flag in place of a count of what is left.
        if (p.fetched > 0 && p.more) tasks.push_back(app.maybe_prefetch_attachments());
    }
    return Task::batch(std::move(tasks));
}

}  // namespace app::arms
