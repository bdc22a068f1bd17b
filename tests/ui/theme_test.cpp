// The built-in themes and their extended palettes.

#include "kit/theme.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace kit;

// Builds each theme listed by Theme::all() and checks its palette against the extended palette
// derived from it. The first test proves the themes distinct and pins the Macchiato colours; the
// second goes through the same list and ties the dark flag, the base colours and the weak
// background together.
TEST(Theme, TwentyTwoDistinctThemesWithMacchiatoFirst) {
    ASSERT_EQ(Theme::all().size(), 22u);
    std::set<std::uint32_t> backgrounds;
    std::set<std::string_view> labels;
    for (auto name : Theme::all()) {
        Theme t(name);
        // The shift keeps the order of the pair: with a plain XOR, black on white and white on
        // black would both give 0xffffff and count as one theme.
        backgrounds.insert(t.palette().background.to_hex() ^ (t.palette().text.to_hex() << 1));
        labels.insert(t.label());
    }
    EXPECT_EQ(labels.size(), 22u);
    EXPECT_EQ(backgrounds.size(), 22u);
    Theme m(ThemeName::CatppuccinMacchiato);
    EXPECT_EQ(m.palette().background.to_hex(), 0x24273au);
    EXPECT_EQ(m.palette().text.to_hex(), 0xcad3f5u);
    EXPECT_EQ(m.palette().primary.to_hex(), 0x8aadf4u);
    EXPECT_EQ(Theme(ThemeName::CatppuccinFrappe).label(), "Catppuccin Frappé");
}

TEST(Theme, DarkFlagFollowsTheBackground) {
    const ThemeName light[] = {ThemeName::Light,        ThemeName::CatppuccinLatte, ThemeName::TokyoNightLight,
                               ThemeName::GruvboxLight, ThemeName::SolarizedLight,  ThemeName::KanagawaLotus};
    // A theme absent from the list above is expected to be dark, so a new light theme has to be
    // added there.
    for (auto name : Theme::all()) {
        Theme t(name);
        SCOPED_TRACE(std::string(t.label()));
        bool is_light = std::find(std::begin(light), std::end(light), name) != std::end(light);
        const auto& e = t.extended_palette();
        EXPECT_EQ(e.is_dark, !is_light);
        EXPECT_EQ(e.background.base.color, t.palette().background);
        EXPECT_EQ(e.background.base.text, t.palette().text);
        EXPECT_EQ(e.primary.base.color, t.palette().primary);
        EXPECT_EQ(e.success.base.color, t.palette().success);
        EXPECT_EQ(e.danger.base.color, t.palette().danger);
        // The weak background sits between the background and the text.
        float bg = t.palette().background.luma(), weak = e.background.weak.color.luma();
        if (e.is_dark)
            EXPECT_GT(weak, bg);
        else
            EXPECT_LT(weak, bg);
    }
}

}  // namespace
