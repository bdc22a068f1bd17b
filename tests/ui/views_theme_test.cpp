// The program's palette and styles: the fixed default colours, the derived slots of the
// other themes, the button text threshold and the window transparency rule.

#include "ui/theme.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace ui::theme;
using kit::ButtonStatus;
using kit::Color;
using kit::Theme;
using kit::ThemeName;

// Compares the palette slots and the styles made from them with fixed hex values or with the same
// arithmetic redone in the test. Palettes come first, since the style tests take their expected
// colours from base_palette and the extended palette. Buttons are checked by status, containers by
// background, border and radius. The container backgrounds also depend on the global BG_OPACITY,
// which one test changes and must put back to 1 for the others.
std::uint32_t hex(Color c) { return c.to_hex(); }

// Puts the global opacity back when the test's scope ends, even when a failed ASSERT returns from
// the test early; otherwise later tests would see translucent backgrounds.
struct OpacityGuard {
    ~OpacityGuard() { BG_OPACITY = 1.0f; }
};

TEST(Palette, DefaultThemeIsTheFixedTableWithOneHoverColour) {
    Palette p = base_palette(Theme(ThemeName::CatppuccinMacchiato));
    // Both hover slots equal the surface colour 0x363a4f here, while the themes in the next test
    // get a separate hover_deep mixed from their deep background.
    const std::vector<std::pair<Color, std::uint32_t>> slots{
        {p.bg, 0x24273a},     {p.bg_deep, 0x1e2030}, {p.surface, 0x363a4f}, {p.text, 0xcad3f5},
        {p.muted, 0x8087a2},  {p.soft, 0xa5adcb},    {p.border, 0x494d64},  {p.accent, 0x8aadf4},
        {p.star, 0xeed49f},   {p.hover, 0x363a4f},   {p.hover_deep, 0x363a4f}};
    for (std::size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(hex(slots[i].first), slots[i].second) << "slot " << i;
        // The hex value holds only red, green and blue, so the alpha needs its own check.
        EXPECT_EQ(slots[i].first.a, 1.0f) << "slot " << i;
    }
}

TEST(Palette, OtherThemesDeriveTheirSlotsFromTheExtendedPalette) {
    struct Case {
        ThemeName theme;
        // Multiplies each channel of the background to get bg_deep: the dark themes in the table
        // use 0.82, the light ones 0.96, which darkens far less.
        float deep_factor;
        std::uint32_t star;
    };
    const std::vector<Case> cases{{ThemeName::Dracula, 0.82f, 0xeed49f},
                                  {ThemeName::Nord, 0.82f, 0xeed49f},
                                  {ThemeName::CatppuccinLatte, 0.96f, 0xb57e00},
                                  {ThemeName::SolarizedLight, 0.96f, 0xb57e00}};
    for (const auto& c : cases) {
        Theme t(c.theme);
        const auto& e = t.extended_palette();
        Palette p = base_palette(t);
        SCOPED_TRACE(std::string(t.label()));
        Color bg = e.background.base.color, text = e.background.base.text;
        // Linear mix per channel, where tb is the share of b: a background channel of 0.2 and a
        // text channel of 0.8 at 0.45 give 0.11 + 0.36 = 0.47. The result is opaque whatever the
        // inputs' alphas.
        auto mixed = [](Color a, Color b, float tb) {
            return Color{a.r * (1 - tb) + b.r * tb, a.g * (1 - tb) + b.g * tb, a.b * (1 - tb) + b.b * tb, 1};
        };
        EXPECT_EQ(p.bg, bg);
        // Computed slots are compared as hex, so float rounding in the last digits can't fail the
        // test; slots copied from the extended palette are compared exactly.
        EXPECT_EQ(hex(p.bg_deep), hex(Color{bg.r * c.deep_factor, bg.g * c.deep_factor, bg.b * c.deep_factor, 1}));
        EXPECT_EQ(p.surface, e.background.weak.color);
        EXPECT_EQ(p.text, text);
        EXPECT_EQ(hex(p.muted), hex(mixed(bg, text, 0.45f)));
        EXPECT_EQ(hex(p.soft), hex(mixed(bg, text, 0.65f)));
        EXPECT_EQ(hex(p.border), hex(mixed(bg, text, 0.16f)));
        EXPECT_EQ(p.accent, e.primary.base.color);
        EXPECT_EQ(hex(p.star), c.star);
        EXPECT_EQ(hex(p.hover), hex(mixed(bg, text, 0.08f)));
        // Starts from the deep background, not from bg, so this slot also moves when the deep
        // factor changes.
        EXPECT_EQ(hex(p.hover_deep), hex(mixed(p.bg_deep, text, 0.08f)));
        for (Color mix : {p.bg_deep, p.muted, p.soft, p.border, p.hover, p.hover_deep}) EXPECT_EQ(mix.a, 1.0f);
    }
}

TEST(Palette, EveryThemeHasAPalette) {
    // Goes through the choices a user can make, not the kit's theme names, so palette_of must
    // resolve each of them to a palette with opaque text that differs from its background.
    for (auto choice : all_themes()) {
        Palette p = palette_of(choice);
        EXPECT_EQ(p.text.a, 1.0f) << label(choice);
        EXPECT_NE(hex(p.bg), hex(p.text)) << label(choice);
    }
}

TEST(ButtonStyles, PrimaryTextFollowsTheLumaOfTheAccent) {
    struct Case {
        ThemeName theme;
        std::uint32_t text;
    };
    // #8aadf4 is light (luma 0.67); Latte's #1e66f5 is dark.
    for (const auto& c : std::vector<Case>{{ThemeName::CatppuccinMacchiato, 0x141620},
                                           {ThemeName::CatppuccinLatte, 0xf4f6fb}}) {
        Theme t(c.theme);
        Color a = base_palette(t).accent;
        auto active = action_primary(t, ButtonStatus::Active);
        auto hovered = action_primary(t, ButtonStatus::Hovered);
        EXPECT_EQ(hex(active.text_color), c.text);
        EXPECT_EQ(hex(hovered.text_color), c.text);  // from the unscaled accent
        EXPECT_EQ(*active.background, a);
        // Hovering scales each accent channel by 0.88: Macchiato's red 0x8a, which is 138, becomes
        // about 121, or 0x79.
        EXPECT_EQ(hex(*hovered.background), hex(Color{a.r * 0.88f, a.g * 0.88f, a.b * 0.88f, 1}));
        EXPECT_EQ(active.border.radius, 7);
    }
}

TEST(ButtonStyles, StatusTable) {
    Theme t(ThemeName::CatppuccinMacchiato);
    Palette p = base_palette(t);
    Color danger = t.extended_palette().danger.base.color;
    struct Case {
        const char* name;
        // Wraps each style in one signature, so that the row styles, which also take a selected
        // flag, fit in the same table as the action buttons.
        std::function<kit::ButtonStyle(ButtonStatus)> style;
        ButtonStatus status;
        Color background;
        Color text;
        float radius;
    };
    const Color none = Color::transparent();
    // A selected nav row under the pointer keeps its accent tint, at 0.20, and does not take the
    // plain hover colour: selection wins over hovering.
    const std::vector<Case> cases{
        {"danger active", [&](ButtonStatus s) { return action_danger(t, s); }, ButtonStatus::Active, none, danger, 7},
        {"danger pressed", [&](ButtonStatus s) { return action_danger(t, s); }, ButtonStatus::Pressed,
         danger.with_alpha(0.14f), danger, 7},
        {"ghost hovered", [&](ButtonStatus s) { return action_ghost(t, s); }, ButtonStatus::Hovered, p.hover, p.soft, 7},
        {"ghost disabled", [&](ButtonStatus s) { return action_ghost(t, s); }, ButtonStatus::Disabled, none, p.soft, 7},
        {"nav selected hovered", [&](ButtonStatus s) { return nav_row(t, s, true); }, ButtonStatus::Hovered,
         p.accent.with_alpha(0.20f), p.accent, 8},
        {"nav hovered", [&](ButtonStatus s) { return nav_row(t, s, false); }, ButtonStatus::Hovered, p.hover_deep,
         p.soft, 8},
        {"nav active", [&](ButtonStatus s) { return nav_row(t, s, false); }, ButtonStatus::Active, none, p.soft, 8},
        {"list selected", [&](ButtonStatus s) { return list_row(t, s, true); }, ButtonStatus::Active,
         p.accent.with_alpha(0.18f), p.text, 8},
        {"list hovered", [&](ButtonStatus s) { return list_row(t, s, false); }, ButtonStatus::Hovered, p.hover,
         p.text, 8},
    };
    for (const auto& c : cases) {
        auto s = c.style(c.status);
        // A style with no background and one with a transparent background count as equal here.
        EXPECT_EQ(s.background.value_or(none), c.background) << c.name;
        EXPECT_EQ(s.text_color, c.text) << c.name;
        EXPECT_EQ(s.border.radius, c.radius) << c.name;
    }
    auto danger_border = action_danger(t, ButtonStatus::Active).border;
    EXPECT_EQ(danger_border.color, danger.with_alpha(0.45f));
    EXPECT_EQ(danger_border.width, 1);
    // Asks for a missing background explicitly, since the table's comparison would accept a
    // transparent one as well.
    EXPECT_FALSE(plain_button(t, ButtonStatus::Hovered).background.has_value());
}

TEST(ContainerStyles, TransparencyReplacesTheBackgroundAlphaOfTheBackgroundStylesOnly) {
    OpacityGuard guard;
    Theme t(ThemeName::CatppuccinMacchiato);
    Palette p = base_palette(t);
    using Fn = kit::ContainerStyle (*)(const Theme&);
    struct Styled {
        const char* name;
        Fn style;
        Color colour;
        // False for the two settings styles, which must stay opaque at every transparency level.
        bool follows;
    };
    const std::vector<Styled> styles{{"pane", pane, p.bg, true},
                                     {"status_bar", status_bar, p.bg, true},
                                     {"sidebar_panel", sidebar_panel, p.bg_deep, true},
                                     {"card", card, p.surface, true},
                                     {"overlay_card", overlay_card, p.surface, true},
                                     {"settings_nav", settings_nav, p.bg_deep, false},
                                     {"settings_body", settings_body, p.bg, false}};
    for (auto level : all_transparencies()) {
        // The styles read the global when they are called, so it has to be set before the inner
        // loop calls them.
        BG_OPACITY = opacity(level);
        for (const auto& s : styles) {
            auto st = s.style(t);
            ASSERT_TRUE(st.background.has_value());
            const float want = s.follows ? opacity(level) : 1.0f;
            EXPECT_FLOAT_EQ(st.background->a, want) << s.name << " at " << label(level);
            // Setting the alpha back to 1 leaves only the colour channels to compare; the alpha
            // was checked on its own above.
            EXPECT_EQ(st.background->with_alpha(1), s.colour) << s.name;
        }
    }
    // Replaced, not multiplied: a palette alpha below 1 does not compound.
    BG_OPACITY = 0.6f;
    // Multiplying would give 0.5 × 0.6 = 0.3 here.
    EXPECT_FLOAT_EQ(with_bg_opacity(p.bg.with_alpha(0.5f)).a, 0.6f);
    BG_OPACITY = 1.0f;
    // At full opacity the colour passes through with its own alpha: 0.5 stays 0.5, where a plain
    // replacement would make it 1.
    EXPECT_FLOAT_EQ(with_bg_opacity(p.bg.with_alpha(0.5f)).a, 0.5f);
}

TEST(ContainerStyles, BordersRadiiAndTints) {
    // The opaque backgrounds expected below hold only while BG_OPACITY is 1, so this test relies
    // on the guard above having restored it.
    Theme t(ThemeName::CatppuccinMacchiato);
    Palette p = base_palette(t);
    struct Case {
        const char* name;
        kit::ContainerStyle style;
        std::optional<Color> text;
        // Compared as an optional, so no background and a transparent one differ: an unselected
        // list_card has a transparent fill, an unselected palette_row has none.
        std::optional<Color> background;
        Color border;
        float border_width;
        float radius;
    };
    const Color none = Color::transparent();
    const Color success = t.extended_palette().success.base.color;
    const std::vector<Case> cases{
        {"status_bar", status_bar(t), p.muted, p.bg.with_alpha(1), p.border, 1, 0},
        {"overlay_card", overlay_card(t), p.text, p.surface, p.border, 1, 12},
        {"card", card(t), p.text, p.surface, p.border, 1, 10},
        {"accent_chip", accent_chip(t), p.accent, p.accent.with_alpha(0.18f), none, 0, 7},
        {"list_card selected", list_card(t, true), p.text, p.accent.with_alpha(0.10f), p.accent.with_alpha(0.55f), 1,
         10},
        {"list_card", list_card(t, false), p.text, none, p.border, 1, 10},
        {"tag_good", tag_good(t), success, success.with_alpha(0.14f), none, 0, 6},
        {"tag_warn", tag_warn(t), p.star, p.star.with_alpha(0.14f), none, 0, 6},
        {"tag_muted", tag_muted(t), p.muted, p.muted.with_alpha(0.14f), none, 0, 6},
        {"invite_card", invite_card(t), std::nullopt, p.accent.with_alpha(0.08f), p.accent.with_alpha(0.30f), 1, 8},
        {"divider", divider(t), std::nullopt, p.border, none, 0, 0},
        {"compose_divider", compose_divider(t), std::nullopt, p.muted.with_alpha(0.12f), none, 0, 0},
        {"palette_row selected", palette_row(t, true), std::nullopt, p.accent.with_alpha(0.15f), none, 0, 6},
        {"palette_row", palette_row(t, false), std::nullopt, std::nullopt, none, 0, 0},
        {"backdrop", backdrop(t), std::nullopt, Color::black().with_alpha(0.55f), none, 0, 0},
        {"count badge selected", count_badge(t, true), p.accent, p.accent.with_alpha(0.22f), none, 0, 9},
        {"count badge", count_badge(t, false), p.accent, p.accent.with_alpha(0.16f), none, 0, 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.style.text_color, c.text) << c.name;
        EXPECT_EQ(c.style.background, c.background) << c.name;
        EXPECT_EQ(c.style.border.color, c.border) << c.name;
        EXPECT_EQ(c.style.border.width, c.border_width) << c.name;
        EXPECT_EQ(c.style.border.radius, c.radius) << c.name;
    }
}

TEST(AccountColours, SixByPosition) {
    EXPECT_EQ(hex(account_colour(0)), 0x8aadf4u);
    EXPECT_EQ(hex(account_colour(5)), 0xf0c6c6u);
    // Positions past the sixth colour start over: 6 gives the colour of 0, and 9 gives that of 9 -
    // 6 = 3.
    EXPECT_EQ(hex(account_colour(6)), 0x8aadf4u);
    EXPECT_EQ(hex(account_colour(9)), 0xc6a0f6u);
}

}  // namespace
