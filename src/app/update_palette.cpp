// Update arms of the command palette: its query, highlight and chosen command.

#include "app/arms.h"
#include "app/palette_geometry.h"
#include "app/selection.h"
#include "kit/operation.h"

namespace app::arms {

namespace {

// Scrolls the palette's list just enough to show the highlighted row.
Task keep_palette_row_visible(const App& app) {
    // With no matches there is no row to show; this also covers an index beyond the list.
    if (app.palette_selection >= app.palette_matches.size()) return Task::none();
    const float top = palette::row_top(app.palette_selection);
    return kit::scroll_into_view<Message>(app.palette_scroll_id, top, top + palette::kRowHeight);
}

}  // namespace

Task on(App& app, m::PaletteRequested) { return app.dispatch(command::Action::OpenPalette); }

Task on(App& app, m::PaletteQueryChanged q) {
    app.palette_query = std::move(q.text);
    app.palette_matches = command::filter(app.palette_query);
    // A longer query can leave fewer matches than the highlighted index, so the index is brought
    // back in range before the row is scrolled to.
    clamp_index(app.palette_selection, app.palette_matches.size());
    return keep_palette_row_visible(app);
}

Task on(App& app, m::PaletteSelectNext) {
    // Adding to the index, not subtracting from the size, keeps an empty list from wrapping
    // around. With 3 matches, index 2 stays put because 3 < 3 is false.
    if (app.palette_selection + 1 < app.palette_matches.size()) ++app.palette_selection;
    return keep_palette_row_visible(app);
}

Task on(App& app, m::PaletteSelectPrevious) {
    if (app.palette_selection > 0) --app.palette_selection;
    return keep_palette_row_visible(app);
}

Task on(App& app, m::PaletteSubmitted) {
    // Closed before the command is dispatched, so an overlay which the command itself opens isn't
    // the one closed. The matches outlive the cleared query and still hold the chosen action.
    app.close_overlay();
    app.palette_query.clear();
    if (app.palette_selection >= app.palette_matches.size()) return Task::none();
    return app.dispatch(app.palette_matches[app.palette_selection].action);
}

Task on(App& app, m::PaletteClosed) {
    app.close_overlay();
    return Task::none();
}

}  // namespace app::arms
