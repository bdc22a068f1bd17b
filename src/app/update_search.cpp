// Update arms of search: the query as typed, its results and closing search.

#include <fmt/format.h>

#include <utility>

#include "app/arms.h"
#include "app/lists.h"
#include "core/text.h"

namespace app::arms {

namespace {

// A full-text search for `query` as typed, tagged so a late result can be told apart.
Task search_task(App& app, std::string query) {
    const Tag tag = app.searches.next();
    const Tag read = app.threads.ask_search();
    return Task::perform(app.store.search_as_typed(std::move(query), app.account_scope.one), [tag, read](auto r) {
        return Message(m::SearchResults{std::move(r), tag, read});
    });
}

}  // namespace

Task on(App& app, m::SearchResults r) {
    // A result of an older query, or one that arrives after search closed, is stale; so
    // is a label's list (no query) of an account no longer shown.
    const auto of = app.threads.list_of(r.read);
    const bool other_list = of && *of != ListKey{app.account_scope.one, app.current_label};
    if (!app.searches.wanted(r.query) || !r.result || other_list) {
        app.threads.dropped(r.read);
        if (app.searches.wanted(r.query) && !other_list && !r.result)
            app.status = fmt::format("Search error: {}", r.result.error().display());
        return Task::none();
    }
    app.show_list(r.read, std::move(*r.result));
    app.selection = 0;
    app.status = fmt::format("Search · {} result(s)", app.threads.size());
    return app.release_held_keys();
}

Task on(App& app, m::SearchChanged c) {
    app.search_query = std::move(c.text);
    if (!core::text::trim(app.search_query).empty()) return search_task(app, app.search_query);
    // No query: the label's list, read as any list is; the search on its way gives way.
    app.store.drop_typed_searches();
    const Tag tag = app.searches.next();
    const Tag read = app.next_list_read();
    return lists::load_task(app.store, app.account_scope, app.current_label, [tag, read](auto r) {
        return Message(m::SearchResults{std::move(r), tag, read});
    });
}

// The card closes and its results become the list, so they open like any other thread.
Task on(App& app, m::SearchSubmitted) {
    app.search_listed = true;
    app.reader_thread.reset();
    app.reader_loads.drop();
    app.selection = 0;
    app.show_pane(ViewKind::Inbox);
    return search_task(app, app.search_query);
}

Task on(App& app, m::SearchClosed) {
    app.close_overlay();
    app.search_query.clear();
    app.searches.drop();
    app.store.drop_typed_searches();
    app.search_listed = false;
    return app.reload_threads();
}

}  // namespace app::arms
