/*
 * Maps each theme and transparency level to its label, its stored key and, for a level, its
 * opacity, through two constant tables. Going from a choice to its text is a direct index by
 * enumerator value; going from a key back to a choice is a linear search with a fixed fallback, so
 * a lookup by key always yields a usable choice. The tables never change after compilation, so the
 * string views handed out stay valid for the whole run.
 */
#include "app/values/theme_choice.h"

namespace ui::theme {

namespace {

struct ThemeRow {
    ThemeChoice choice;
    std::string_view label;
    std::string_view key;
};

// The row order must be the enumerator order of kit::ThemeName, since row() indexes by value
// without checking `choice`. A row out of place would give one theme another's label and key.
constexpr std::array<ThemeRow, kThemeCount> kThemes{{
    {ThemeChoice::CatppuccinMacchiato, "Catppuccin Macchiato", "catppuccin-macchiato"},
    {ThemeChoice::CatppuccinMocha, "Catppuccin Mocha", "catppuccin-mocha"},
    {ThemeChoice::CatppuccinFrappe, "Catppuccin Frappé", "catppuccin-frappe"},
    {ThemeChoice::CatppuccinLatte, "Catppuccin Latte", "catppuccin-latte"},
    {ThemeChoice::TokyoNight, "Tokyo Night", "tokyo-night"},
    {ThemeChoice::TokyoNightStorm, "Tokyo Night Storm", "tokyo-night-storm"},
    {ThemeChoice::Dracula, "Dracula", "dracula"},
    {ThemeChoice::Nord, "Nord", "nord"},
    {ThemeChoice::GruvboxDark, "Gruvbox Dark", "gruvbox-dark"},
    {ThemeChoice::SolarizedDark, "Solarized Dark", "solarized-dark"},
    {ThemeChoice::KanagawaWave, "Kanagawa Wave", "kanagawa-wave"},
    {ThemeChoice::KanagawaDragon, "Kanagawa Dragon", "kanagawa-dragon"},
    {ThemeChoice::Moonfly, "Moonfly", "moonfly"},
    {ThemeChoice::Nightfly, "Nightfly", "nightfly"},
    {ThemeChoice::Oxocarbon, "Oxocarbon", "oxocarbon"},
    {ThemeChoice::Ferra, "Ferra", "ferra"},
    {ThemeChoice::Dark, "Dark", "dark"},
    {ThemeChoice::Light, "Light", "light"},
    {ThemeChoice::TokyoNightLight, "Tokyo Night Light", "tokyo-night-light"},
    {ThemeChoice::GruvboxLight, "Gruvbox Light", "gruvbox-light"},
    {ThemeChoice::SolarizedLight, "Solarized Light", "solarized-light"},
    {ThemeChoice::KanagawaLotus, "Kanagawa Lotus", "kanagawa-lotus"},
}};

struct TransparencyRow {
    TransparencyChoice choice;
    std::string_view label;
    std::string_view key;
    float opacity;
};

// Indexed by value like kThemes: Medium is 2, so row 2 gives 0.75. A higher transparency means a
// lower opacity.
constexpr std::array<TransparencyRow, 4> kLevels{{
    {TransparencyChoice::None, "None", "none", 1.0f},
    {TransparencyChoice::Low, "Low", "low", 0.88f},
    {TransparencyChoice::Medium, "Medium", "medium", 0.75f},
    {TransparencyChoice::High, "High", "high", 0.6f},
}};

const ThemeRow& row(ThemeChoice t) { return kThemes[static_cast<std::size_t>(t)]; }
const TransparencyRow& row(TransparencyChoice t) { return kLevels[static_cast<std::size_t>(t)]; }

}  // namespace

const std::array<ThemeChoice, kThemeCount>& all_themes() {
    // Built once, on the first call, from the table itself, so the list follows the table's order
    // and callers can keep the reference.
    static const auto all = [] {
        std::array<ThemeChoice, kThemeCount> a{};
        for (std::size_t i = 0; i < kThemeCount; ++i) a[i] = kThemes[i].choice;
        return a;
    }();
    return all;
}

std::string_view label(ThemeChoice t) { return row(t).label; }
std::string_view key(ThemeChoice t) { return row(t).key; }

ThemeChoice theme_from_key(std::string_view k) {
    for (const auto& r : kThemes)
        if (r.key == k) return r.choice;
    return ThemeChoice::CatppuccinMacchiato;
}

const std::array<TransparencyChoice, 4>& all_transparencies() {
    static const std::array<TransparencyChoice, 4> all{TransparencyChoice::None, TransparencyChoice::Low,
                                                      TransparencyChoice::Medium, TransparencyChoice::High};
    return all;
}

std::string_view label(TransparencyChoice t) { return row(t).label; }
std::string_view key(TransparencyChoice t) { return row(t).key; }
float opacity(TransparencyChoice t) { return row(t).opacity; }

TransparencyChoice transparency_from_key(std::string_view k) {
    for (const auto& r : kLevels)
        if (r.key == k) return r.choice;
    // An unknown key gives Low, so the window gets opacity 0.88 rather than the opaque 1.0 of
    // None.
    return TransparencyChoice::Low;
}

}  // namespace ui::theme
