#pragma once
// The main window's view: the sidebar, the thread list kept mounted under the pane of
// the base view, the status bar, and at most one overlay card above everything.

#include <string_view>
#include <utility>
#include <vector>

#include "app/keys.h"
#include "app/state.h"
#include "kit/element.h"

namespace ui {

kit::Element<app::Message> root_view(const app::App& app);

// The key hints of the status bar for a base view, left to right.
std::vector<app::keys::BarHint> key_hints(app::ViewKind base);

// The status bar: the status line with the sync indicator, and the key hints.
kit::Element<app::Message> status_bar(const app::App& app);

// The search card.
kit::Element<app::Message> search_card(const app::App& app);

}  // namespace ui
