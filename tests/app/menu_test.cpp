#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/menu.h"
#include "platform/dirs.h"
#include "support/app_fixture.h"

namespace {

using ui::theme::ThemeChoice;
using ui::theme::TransparencyChoice;

TEST(MenuIds, ThemeAndTransparencyIdsMapBackExactly) {
    EXPECT_EQ(app::menu::theme_for_id("theme.nord"), ThemeChoice::Nord);
    EXPECT_EQ(app::menu::theme_for_id("theme.Nord"), std::nullopt);
    EXPECT_EQ(app::menu::theme_for_id("theme."), std::nullopt);
    EXPECT_EQ(app::menu::theme_for_id("nord"), std::nullopt);
    EXPECT_EQ(app::menu::theme_for_id("theme.catppuccin-frappe"), ThemeChoice::CatppuccinFrappe);
    EXPECT_EQ(app::menu::transparency_for_id("transparency.none"), TransparencyChoice::None);
    EXPECT_EQ(app::menu::transparency_for_id("transparency.NONE"), std::nullopt);
    EXPECT_EQ(app::menu::transparency_for_id("theme.none"), std::nullopt);
}

TEST(MenuIds, ThemesMenuHasTwentyTwoItemsWithOneSeparatorBeforeLight) {
    auto bar = app::menu::menus(ThemeChoice::Dracula, TransparencyChoice::Medium);
    ASSERT_EQ(bar.size(), 3u);
    EXPECT_EQ(bar[0].title, "Ternik");
    EXPECT_EQ(bar[0].items[2].id, "settings");
    EXPECT_EQ(bar[0].items[2].accelerator, "CmdOrCtrl+,");
    const auto& themes = *bar[2].items[0].submenu;
    EXPECT_EQ(themes.title, "Themes");
    std::size_t checks = 0, checked = 0, separator_at = 0;
    for (std::size_t i = 0; i < themes.items.size(); ++i) {
        const auto& it = themes.items[i];
        if (it.kind == ui::kit::menu::Item::Kind::Separator) separator_at = i;
        if (it.kind == ui::kit::menu::Item::Kind::Check) {
            ++checks;
            if (it.checked) {
                ++checked;
                EXPECT_EQ(it.id, "theme.dracula");
            }
        }
    }
    EXPECT_EQ(checks, 22u);
    EXPECT_EQ(checked, 1u);
    EXPECT_EQ(themes.items[separator_at - 1].text, "Dark");
    EXPECT_EQ(themes.items[separator_at + 1].text, "Light");
    EXPECT_EQ(themes.items[separator_at + 2].text, "Catppuccin Latte");
    const auto& levels = *bar[2].items[1].submenu;
    ASSERT_EQ(levels.items.size(), 4u);
    EXPECT_TRUE(levels.items[2].checked);
    EXPECT_EQ(levels.items[2].id, "transparency.medium");
}

std::string preferences_file() {
    auto dirs = platform::dirs::project_dirs("com", "halvoren", "ternik");
    std::ifstream in(dirs->config_dir / "preferences.toml");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(MenuItems, AThemeChoiceMovesTheThemeAndIsSavedOnce) {
    auto a = app_test::fresh_app();
    a.update(app::message::MenuItem{"theme.nord"});
    EXPECT_EQ(a.theme_choice, ThemeChoice::Nord);
    EXPECT_EQ(a.status, "Theme: Nord");
    const std::string saved = preferences_file();
    EXPECT_NE(saved.find("nord"), std::string::npos);
    EXPECT_EQ(saved.find("ai_model"), std::string::npos);  // no model chosen: not written

    a.status = "same";
    a.update(app::message::MenuItem{"theme.nord"});  // already active
    EXPECT_EQ(a.status, "same");

    a.update(app::message::MenuItem{"transparency.high"});
    EXPECT_EQ(a.transparency, TransparencyChoice::High);
    EXPECT_FLOAT_EQ(ui::theme::BG_OPACITY.load(), 0.6f);
    EXPECT_EQ(a.status, "Transparency: High");
    a.update(app::message::MenuItem{"no.such.item"});
    EXPECT_EQ(a.status, "Transparency: High");
}

TEST(MenuItems, SettingsOpensOneWindowAndItsCloseForgetsIt) {
    auto a = app_test::fresh_app();
    a.main_window = ui::kit::WindowId::unique();
    EXPECT_FALSE(a.update(app::message::MenuItem{"settings"}).is_none());
    ASSERT_TRUE(a.settings_window.has_value());
    const auto id = *a.settings_window;
    EXPECT_TRUE(a.update(app::message::MenuItem{"settings"}).is_none());
    EXPECT_EQ(a.title(id), "Ternik — Settings");
    EXPECT_EQ(a.title(*a.main_window), "Ternik");
    // A window that is neither does nothing; the settings window's close forgets it.
    EXPECT_TRUE(a.update(app::message::WindowClosed{ui::kit::WindowId::unique()}).is_none());
    EXPECT_TRUE(a.update(app::message::WindowClosed{id}).is_none());
    EXPECT_FALSE(a.settings_window.has_value());
    auto exit = a.update(app::message::WindowClosed{*a.main_window});
    ASSERT_EQ(exit.actions().size(), 1u);
    EXPECT_EQ(exit.actions()[0].kind, ui::kit::detail::Action::Kind::Exit);
}

}  // namespace
