#pragma once
// The kit's built-in themes: each the published colours of a public colour scheme,
// and an extended palette derived from them by mixing, lightening and darkening.

#include <array>
#include <cstdint>
#include <string_view>

#include "kit/color.h"

namespace kit {

enum class ThemeName : std::uint8_t {
    CatppuccinMacchiato,
    CatppuccinMocha,
    CatppuccinFrappe,
    CatppuccinLatte,
    TokyoNight,
    TokyoNightStorm,
    Dracula,
    Nord,
    GruvboxDark,
    SolarizedDark,
    KanagawaWave,
    KanagawaDragon,
    Moonfly,
    Nightfly,
    Oxocarbon,
    Ferra,
    Dark,
    Light,
    TokyoNightLight,
    GruvboxLight,
    SolarizedLight,
    KanagawaLotus,
};

inline constexpr std::size_t kThemeCount = 22;

// The five colours a scheme publishes.
struct Palette {
    Color background;
    Color text;
    Color primary;
    Color success;
    Color danger;
};

// A colour and the text colour that reads on it.
struct Pair {
    Color color;
    Color text;
};

struct Family {
    Pair base;
    Pair weak;
    Pair strong;
};

struct ExtendedPalette {
    Family background;
    Family primary;
    Family secondary;
    Family success;
    Family danger;
    bool is_dark = true;
};

class Theme {
public:
    Theme() = default;
    constexpr Theme(ThemeName name) : name_(name) {}  // NOLINT: a name is a theme
    static const std::array<ThemeName, kThemeCount>& all();

    ThemeName name() const { return name_; }
    std::string_view label() const;
    const Palette& palette() const;
    const ExtendedPalette& extended_palette() const;

    friend bool operator==(const Theme&, const Theme&) = default;

private:
    ThemeName name_ = ThemeName::CatppuccinMacchiato;
};

// Derives the extended palette the way every built-in theme gets it.
ExtendedPalette extend(const Palette& p);

}  // namespace kit
