/*
 * Derives the eleven-colour palette from a kit theme and turns it into the container and button
 * styles the views draw with. Apart from the backdrop, the style functions work from the theme
 * they are handed and build their colours afresh on each call, so none keeps a colour from an
 * earlier theme. Most colours go through `base_palette`; the success and danger colours come
 * straight from the kit's extended palette. The shared state is `BG_OPACITY`, which reaches a
 * style only where its background passes through `with_bg_opacity`.
 */
#include "ui/theme.h"

namespace ui::theme {

namespace {

using kit::Border;
using kit::ButtonStatus;
using kit::ButtonStyle;
using kit::Color;
using kit::ContainerStyle;

// (1 - t) a + t b per channel of the opaque colours; alpha 1.
Color blend(Color a, Color b, float t) {
    // At t = 0 this is a and at t = 1 it is b: a channel going from 0.2 to 0.8 at t = 0.45 gives
    // 0.2 + 0.6 * 0.45 = 0.47. Nothing clamps t, so callers must keep it between 0 and 1.
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1};
}

bool hot(ButtonStatus s) { return s == ButtonStatus::Hovered || s == ButtonStatus::Pressed; }

// The radius matters even at width 0, because it still rounds the corners of the fill.
Border none(float radius = 0) { return Border{Color::transparent(), 0, radius}; }

// The colours of the default theme, as published.
constexpr Palette kMacchiato{
    Color::hex(0x24273a), Color::hex(0x1e2030), Color::hex(0x363a4f), Color::hex(0xcad3f5),
    Color::hex(0x8087a2), Color::hex(0xa5adcb), Color::hex(0x494d64), Color::hex(0x8aadf4),
    Color::hex(0xeed49f), Color::hex(0x363a4f), Color::hex(0x363a4f),
};

ContainerStyle box(Color text, Color background, Border border) { return {text, background, border}; }
// The empty text colour means the style sets none of its own.
ContainerStyle fill_only(Color background, float radius) { return {std::nullopt, background, none(radius)}; }

}  // namespace

kit::Theme kit_theme(ThemeChoice choice) { return kit::Theme(choice); }

Palette base_palette(const kit::Theme& theme) {
    // This theme takes the fixed table instead of the blends below. The table is initialised by
    // position, so reordering the fields of `Palette` would swap colours without a compile error.
    if (theme.name() == kit::ThemeName::CatppuccinMacchiato) return kMacchiato;
    const auto& e = theme.extended_palette();
    Palette p;
    p.bg = e.background.base.color;
    // The deep background is the background darkened by 18% on dark themes and by 4% on light
    // ones: a channel of 0.20 becomes 0.164, one of 0.95 becomes 0.912.
    const float f = e.is_dark ? 0.82f : 0.96f;
    p.bg_deep = {p.bg.r * f, p.bg.g * f, p.bg.b * f, 1};
    p.surface = e.background.weak.color;
    p.text = e.background.base.text;
    // The blends run from background towards text, so the same factors work on dark and light
    // themes: a larger factor means more contrast with the background.
    p.muted = blend(p.bg, p.text, 0.45f);
    p.soft = blend(p.bg, p.text, 0.65f);
    p.border = blend(p.bg, p.text, 0.16f);
    p.accent = e.primary.base.color;
    // Not taken from the theme: a pale yellow for dark backgrounds, a darker one that stays
    // readable on light backgrounds.
    p.star = e.is_dark ? Color::hex(0xeed49f) : Color::hex(0xb57e00);
    p.hover = blend(p.bg, p.text, 0.08f);
    p.hover_deep = blend(p.bg_deep, p.text, 0.08f);
    return p;
}

Color with_bg_opacity(Color c) {
    // Loaded once, so that the value compared and the value stored are the same even if the
    // setting changes in between.
    const float o = BG_OPACITY.load();
    if (o < 1.0f) c.a = o;
    return c;
}

Color primary(const kit::Theme& t) { return base_palette(t).text; }
Color soft(const kit::Theme& t) { return base_palette(t).soft; }
Color muted(const kit::Theme& t) { return base_palette(t).muted; }
Color accent(const kit::Theme& t) { return base_palette(t).accent; }
Color star(const kit::Theme& t) { return base_palette(t).star; }

ContainerStyle pane(const kit::Theme& t) {
    auto p = base_palette(t);
    return box(p.text, with_bg_opacity(p.bg), none());
}

ContainerStyle status_bar(const kit::Theme& t) {
    auto p = base_palette(t);
    return box(p.muted, with_bg_opacity(p.bg), Border{p.border, 1, 0});
}

ContainerStyle overlay_card(const kit::Theme& t) {
    auto p = base_palette(t);
    return box(p.text, with_bg_opacity(p.surface), Border{p.border, 1, 12});
}

ContainerStyle card(const kit::Theme& t) {
    auto p = base_palette(t);
    return box(p.text, with_bg_opacity(p.surface), Border{p.border, 1, 10});
}

ContainerStyle sidebar_panel(const kit::Theme& t) {
    auto p = base_palette(t);
    return box(p.text, with_bg_opacity(p.bg_deep), Border{p.border, 1, 0});
}

ContainerStyle settings_nav(const kit::Theme& t) {
    auto p = base_palette(t);
    // The palette colour goes in directly, so the window transparency has no effect here, unlike
    // in `sidebar_panel`.
    return box(p.text, p.bg_deep, Border{p.border, 1, 0});
}

ContainerStyle settings_body(const kit::Theme& t) {
    auto p = base_palette(t);
    return box(p.text, p.bg, none());
}

ContainerStyle accent_chip(const kit::Theme& t) {
    auto p = base_palette(t);
    return box(p.accent, p.accent.with_alpha(0.18f), none(7));
}

ContainerStyle list_card(const kit::Theme& t, bool selected) {
    auto p = base_palette(t);
    // Border width and radius match the unselected card, so selecting one changes its colours but
    // not its layout.
    if (selected) return box(p.text, p.accent.with_alpha(0.10f), Border{p.accent.with_alpha(0.55f), 1, 10});
    return box(p.text, Color::transparent(), Border{p.border, 1, 10});
}

kit::ContainerStyleFn list_card(bool selected) {
    // Only the flag is captured; the theme arrives at each call, so a stored style function
    // follows a change of theme.
    return [selected](const kit::Theme& t) { return list_card(t, selected); };
}

ContainerStyle tag_good(const kit::Theme& t) {
    Color c = t.extended_palette().success.base.color;
    return box(c, c.with_alpha(0.14f), none(6));
}

ContainerStyle tag_warn(const kit::Theme& t) {
    Color c = base_palette(t).star;
    return box(c, c.with_alpha(0.14f), none(6));
}

ContainerStyle tag_muted(const kit::Theme& t) {
    Color c = base_palette(t).muted;
    return box(c, c.with_alpha(0.14f), none(6));
}

ContainerStyle invite_card(const kit::Theme& t) {
    Color a = base_palette(t).accent;
    return {std::nullopt, a.with_alpha(0.08f), Border{a.with_alpha(0.30f), 1, 8}};
}

ContainerStyle divider(const kit::Theme& t) { return fill_only(base_palette(t).border, 0); }

ContainerStyle compose_divider(const kit::Theme& t) { return fill_only(base_palette(t).muted.with_alpha(0.12f), 0); }

ContainerStyle palette_row(const kit::Theme& t, bool selected) {
    if (!selected) return {std::nullopt, std::nullopt, none()};
    return fill_only(base_palette(t).accent.with_alpha(0.15f), 6);
}

ContainerStyle backdrop(const kit::Theme&) { return fill_only(Color::black().with_alpha(0.55f), 0); }

ContainerStyle count_badge(const kit::Theme& t, bool selected) {
    Color a = base_palette(t).accent;
    return box(a, a.with_alpha(selected ? 0.22f : 0.16f), none(9));
}

ButtonStyle action_primary(const kit::Theme& t, ButtonStatus s) {
    Color a = base_palette(t).accent;
    // Hovering darkens the accent by 12%: a channel of 0.50 becomes 0.44.
    Color bg = hot(s) ? Color{a.r * 0.88f, a.g * 0.88f, a.b * 0.88f, 1} : a;
    // The label colour is chosen from the resting accent, not from `bg`. Otherwise an accent just
    // above the 0.6 limit would flip its label from dark to light on hover.
    Color fg = a.luma() > 0.6f ? Color::hex(0x141620) : Color::hex(0xf4f6fb);
    return {bg, fg, none(7)};
}

ButtonStyle action_danger(const kit::Theme& t, ButtonStatus s) {
    Color d = t.extended_palette().danger.base.color;
    Color bg = hot(s) ? d.with_alpha(0.14f) : Color::transparent();
    return {bg, d, Border{d.with_alpha(0.45f), 1, 7}};
}

ButtonStyle action_ghost(const kit::Theme& t, ButtonStatus s) {
    auto p = base_palette(t);
    return {hot(s) ? p.hover : Color::transparent(), p.soft, Border{p.border, 1, 7}};
}

ButtonStyle nav_row(const kit::Theme& t, ButtonStatus s, bool selected) {
    auto p = base_palette(t);
    // Tested before the status, so a selected row looks the same whether hovered or not.
    if (selected) return {p.accent.with_alpha(0.20f), p.accent, none(8)};
    // Uses the hover fill blended from the deep background, where `list_row` uses the one blended
    // from the plain background.
    return {hot(s) ? p.hover_deep : Color::transparent(), p.soft, none(8)};
}

kit::ButtonStyleFn nav_row(bool selected) {
    return [selected](const kit::Theme& t, ButtonStatus s) { return nav_row(t, s, selected); };
}

ButtonStyle list_row(const kit::Theme& t, ButtonStatus s, bool selected) {
    auto p = base_palette(t);
    if (selected) return {p.accent.with_alpha(0.18f), p.text, none(8)};
    return {hot(s) ? p.hover : Color::transparent(), p.text, none(8)};
}

kit::ButtonStyleFn list_row(bool selected) {
    return [selected](const kit::Theme& t, ButtonStatus s) { return list_row(t, s, selected); };
}

// The status is ignored, so the button gives no hover or press feedback.
ButtonStyle plain_button(const kit::Theme& t, ButtonStatus) { return {std::nullopt, base_palette(t).text, none()}; }

}  // namespace ui::theme
