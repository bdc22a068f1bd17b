#pragma once
// Every colour of both windows: the eleven-colour palette derived from the kit theme,
// the five text colours, and the container and button styles the views share.

#include <array>

#include "kit/style.h"
#include "kit/theme.h"
#include "app/values/theme_choice.h"

namespace ui::theme {

struct Palette {
    kit::Color bg;          // window and pane background
    kit::Color bg_deep;     // sidebar background
    kit::Color surface;     // cards and overlays
    kit::Color text;        // main text
    kit::Color muted;       // muted text
    kit::Color soft;        // secondary text
    kit::Color border;      // borders, dividers
    kit::Color accent;      // accent
    kit::Color star;        // star, warning
    kit::Color hover;       // hover fill on bg
    kit::Color hover_deep;  // hover fill on bg_deep
    bool operator==(const Palette&) const = default;
};

Palette base_palette(const kit::Theme& theme);
// The kit theme of a choice, and its palette.
kit::Theme kit_theme(ThemeChoice choice);
inline Palette palette_of(ThemeChoice choice) { return base_palette(kit_theme(choice)); }

// Colours of accounts by their position, modulo 6.
inline constexpr std::array<kit::Color, 6> kAccountColours{
    kit::Color::hex(0x8aadf4), kit::Color::hex(0xa6da95), kit::Color::hex(0xf5a97f),
    kit::Color::hex(0xc6a0f6), kit::Color::hex(0xeed49f), kit::Color::hex(0xf0c6c6),
};
inline kit::Color account_colour(std::size_t position) { return kAccountColours[position % kAccountColours.size()]; }

// A background colour under the window transparency: the alpha is replaced by
// BG_OPACITY when that is below 1, and left alone at 1.
kit::Color with_bg_opacity(kit::Color c);

// Text colours.
kit::Color primary(const kit::Theme& theme);
kit::Color soft(const kit::Theme& theme);
kit::Color muted(const kit::Theme& theme);
kit::Color accent(const kit::Theme& theme);
kit::Color star(const kit::Theme& theme);

// Container styles.
kit::ContainerStyle pane(const kit::Theme& theme);
kit::ContainerStyle status_bar(const kit::Theme& theme);
kit::ContainerStyle overlay_card(const kit::Theme& theme);
kit::ContainerStyle card(const kit::Theme& theme);
kit::ContainerStyle sidebar_panel(const kit::Theme& theme);
kit::ContainerStyle settings_nav(const kit::Theme& theme);
kit::ContainerStyle settings_body(const kit::Theme& theme);
kit::ContainerStyle accent_chip(const kit::Theme& theme);
kit::ContainerStyle list_card(const kit::Theme& theme, bool selected);
kit::ContainerStyleFn list_card(bool selected);
kit::ContainerStyle tag_good(const kit::Theme& theme);
kit::ContainerStyle tag_warn(const kit::Theme& theme);
kit::ContainerStyle tag_muted(const kit::Theme& theme);
// Shared by the views that draw them: the reader's invitation card and divider, the
// forms' divider, a palette row, the overlay backdrop.
kit::ContainerStyle invite_card(const kit::Theme& theme);
kit::ContainerStyle divider(const kit::Theme& theme);
kit::ContainerStyle compose_divider(const kit::Theme& theme);
kit::ContainerStyle palette_row(const kit::Theme& theme, bool selected);
kit::ContainerStyle backdrop(const kit::Theme& theme);
// A count badge: accent text on accent at 0.22 when its entry is selected, else 0.16.
kit::ContainerStyle count_badge(const kit::Theme& theme, bool selected);

// Button styles.
kit::ButtonStyle action_primary(const kit::Theme& theme, kit::ButtonStatus status);
kit::ButtonStyle action_danger(const kit::Theme& theme, kit::ButtonStatus status);
kit::ButtonStyle action_ghost(const kit::Theme& theme, kit::ButtonStatus status);
kit::ButtonStyle nav_row(const kit::Theme& theme, kit::ButtonStatus status, bool selected);
kit::ButtonStyleFn nav_row(bool selected);
kit::ButtonStyle list_row(const kit::Theme& theme, kit::ButtonStatus status, bool selected);
kit::ButtonStyleFn list_row(bool selected);
kit::ButtonStyle plain_button(const kit::Theme& theme, kit::ButtonStatus status);

}  // namespace ui::theme
