#pragma once
// The small enumerations of the application state.

#include <cstdint>

namespace app {

// What the main window shows. Inbox, Reader, Todos and Calendar are panes; every other
// value is an overlay over the pane in App::base_view_kind.
enum class ViewKind : std::uint8_t {
    Inbox,
    Reader,
    Compose,
    Palette,
    Search,
    Help,
    Blocklist,
    Todos,
    TodoEditor,
    RemindPicker,
    Accounts,
    Calendar,
    EventEditor,
};

constexpr bool is_pane(ViewKind v) {
    return v == ViewKind::Inbox || v == ViewKind::Reader || v == ViewKind::Todos || v == ViewKind::Calendar;
}
// Overlays that take every action but Escape.
constexpr bool is_modal(ViewKind v) {
    return v == ViewKind::Compose || v == ViewKind::Palette || v == ViewKind::Search ||
           v == ViewKind::TodoEditor || v == ViewKind::EventEditor;
}

enum class CalendarMode : std::uint8_t { Month, Week, Day };

enum class SettingsTab : std::uint8_t { General, AiModels };

}  // namespace app
