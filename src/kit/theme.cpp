/*
 * Keeps a table of built-in colour schemes and derives a fuller palette for each. A theme is just
 * its ThemeName, whose numeric value indexes both the table and the derived palettes, so the enum,
 * the table and kThemeCount must change together. The derived palettes are computed for all themes
 * on first use and then shared. The references and labels handed out stay valid for the rest of
 * the program.
 */
#include "kit/theme.h"

namespace kit {

namespace {

struct Builtin {
    std::string_view label;
    Palette palette;
};

// Keeps the table rows short. The arguments go in the field order of Palette and all have the same
// type, so the compiler will not notice two swapped colours.
constexpr Palette P(std::uint32_t bg, std::uint32_t text, std::uint32_t primary, std::uint32_t success,
                    std::uint32_t danger) {
    return {Color::hex(bg), Color::hex(text), Color::hex(primary), Color::hex(success), Color::hex(danger)};
}

// In ThemeName order.
constexpr std::array<Builtin, kThemeCount> kBuiltins{{
    {"Catppuccin Macchiato", P(0x24273a, 0xcad3f5, 0x8aadf4, 0xa6da95, 0xed8796)},
    {"Catppuccin Mocha", P(0x1e1e2e, 0xcdd6f4, 0x89b4fa, 0xa6e3a1, 0xf38ba8)},
    {"Catppuccin Frappé", P(0x303446, 0xc6d0f5, 0x8caaee, 0xa6d189, 0xe78284)},
    {"Catppuccin Latte", P(0xeff1f5, 0x4c4f69, 0x1e66f5, 0x40a02b, 0xd20f39)},
    {"Tokyo Night", P(0x1a1b26, 0xc0caf5, 0x7aa2f7, 0x9ece6a, 0xf7768e)},
    {"Tokyo Night Storm", P(0x24283b, 0xc0caf5, 0x7aa2f7, 0x9ece6a, 0xf7768e)},
    {"Dracula", P(0x282a36, 0xf8f8f2, 0xbd93f9, 0x50fa7b, 0xff5555)},
    {"Nord", P(0x2e3440, 0xeceff4, 0x8fbcbb, 0xa3be8c, 0xbf616a)},
    {"Gruvbox Dark", P(0x282828, 0xfbf1c7, 0xfe8019, 0xb8bb26, 0xfb4934)},
    {"Solarized Dark", P(0x002b36, 0x93a1a1, 0x2aa198, 0x859900, 0xdc322f)},
    {"Kanagawa Wave", P(0x1f1f28, 0xdcd7ba, 0x7e9cd8, 0x76946a, 0xc34043)},
    {"Kanagawa Dragon", P(0x181616, 0xc5c9c5, 0x8ba4b0, 0x8a9a7b, 0xc4746e)},
    {"Moonfly", P(0x080808, 0xbdbdbd, 0x80a0ff, 0x8cc85f, 0xff5454)},
    {"Nightfly", P(0x011627, 0xbdc1c6, 0x82aaff, 0xa1cd5e, 0xfc514e)},
    {"Oxocarbon", P(0x161616, 0xf2f4f8, 0x78a9ff, 0x42be65, 0xee5396)},
    {"Ferra", P(0x2b292d, 0xfecdb2, 0xd1d1e0, 0xb1b695, 0xe06b75)},
    {"Dark", P(0x202225, 0xe6e6e6, 0x5865f2, 0x12664f, 0xc3423f)},
    {"Light", P(0xffffff, 0x000000, 0x5865f2, 0x12664f, 0xc3423f)},
    {"Tokyo Night Light", P(0xd5d6db, 0x565a6e, 0x2959aa, 0x33635c, 0x8c4351)},
    {"Gruvbox Light", P(0xfbf1c7, 0x282828, 0xaf3a03, 0x79740e, 0x9d0006)},
    {"Solarized Light", P(0xfdf6e3, 0x586e75, 0x268bd2, 0x859900, 0xdc322f)},
    {"Kanagawa Lotus", P(0xf2ecbc, 0x545464, 0x4d699b, 0x6f894e, 0xc84053)},
}};

// Text that reads on `c`.
Color readable_on(const Color& c, const Color& light, const Color& dark) { return c.luma() > 0.6f ? dark : light; }

// Moves a colour away from the background: lighter in a dark theme, darker in a light one. `dark`
// describes the theme, not `c`.
Color deviate(const Color& c, float amount, bool dark) { return dark ? lighten(c, amount) : darken(c, amount); }

// Builds three shades of `base`: weak blends it with the background, strong steps away from it.
// Each picks its own text colour, since a blend can fall on the other side of the luma limit than
// its base.
Family family(const Color& base, const Color& bg, const Color& light, const Color& dark, bool is_dark) {
    Color weak = mix(bg, base, 0.4f);
    Color strong = deviate(base, 0.1f, is_dark);
    return {{base, readable_on(base, light, dark)},
            {weak, readable_on(weak, light, dark)},
            {strong, readable_on(strong, light, dark)}};
}

std::array<ExtendedPalette, kThemeCount> build_extended() {
    std::array<ExtendedPalette, kThemeCount> out{};
    for (std::size_t i = 0; i < kThemeCount; ++i) out[i] = extend(kBuiltins[i].palette);
    return out;
}

}  // namespace

ExtendedPalette extend(const Palette& p) {
    ExtendedPalette e;
    e.is_dark = p.background.luma() < 0.5f;
    // Text on coloured areas reuses the scheme's own two extremes. In "Light" the background
    // 0xffffff is not dark, so `light` is that white and `dark` is the black text.
    const Color light = e.is_dark ? p.text : p.background;
    const Color dark = e.is_dark ? p.background : p.text;
    // The background does not go through family(), where blending it with itself would give a weak
    // shade equal to the base. It takes steps of 0.1 and 0.2 instead, and all three shades keep
    // the scheme's text colour.
    Color weak = deviate(p.background, 0.1f, e.is_dark);
    Color strong = deviate(p.background, 0.2f, e.is_dark);
    e.background = {{p.background, p.text}, {weak, p.text}, {strong, p.text}};
    e.primary = family(p.primary, p.background, light, dark, e.is_dark);
    // A scheme publishes no secondary colour, so one is blended from its background and text.
    Color secondary = mix(p.background, p.text, 0.2f);
    e.secondary = family(secondary, p.background, light, dark, e.is_dark);
    // Replaces the choice made by luma with the scheme's text colour; the weak and strong shades
    // keep theirs.
    e.secondary.base.text = p.text;
    e.success = family(p.success, p.background, light, dark, e.is_dark);
    e.danger = family(p.danger, p.background, light, dark, e.is_dark);
    return e;
}

const std::array<ThemeName, kThemeCount>& Theme::all() {
    static const std::array<ThemeName, kThemeCount> names = [] {
        std::array<ThemeName, kThemeCount> a{};
        // Relies on the enum counting up from 0 without gaps, with kThemeCount names.
        for (std::size_t i = 0; i < kThemeCount; ++i) a[i] = static_cast<ThemeName>(i);
        return a;
    }();
    return names;
}

std::string_view Theme::label() const { return kBuiltins[static_cast<std::size_t>(name_)].label; }

const Palette& Theme::palette() const { return kBuiltins[static_cast<std::size_t>(name_)].palette; }

const ExtendedPalette& Theme::extended_palette() const {
    static const std::array<ExtendedPalette, kThemeCount> extended = build_extended();
    return extended[static_cast<std::size_t>(name_)];
}

}  // namespace kit
