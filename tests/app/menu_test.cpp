/*
 * Checks the menu from its ids down to what ends up on disk. Pure lookups turn an id into a theme
 * or transparency choice, and a MenuItem message passed to the app's update carries such an id
 * into the app's state, its status text and preferences.toml. The Preferences tests take the other
 * end, writing that file through the save functions or by hand and reading it back through
 * core::config. These tests share one file path, so each writes the contents it depends on before
 * reading them.
 */
#include "app/menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/config.h"
#include "kit/testing.h"
#include "platform/dirs.h"
#include "support/app_fixture.h"

namespace {

using ui::theme::ThemeChoice;
using ui::theme::TransparencyChoice;

// The whole id has to match, prefix included and in the same case; anything else gives nullopt
// rather than a default choice.
TEST(MenuIds, ThemeAndTransparencyIdsMapBackExactly) {
    EXPECT_EQ(app::menu::theme_for_id("theme.nord"), ThemeChoice::Nord);
    EXPECT_EQ(app::menu::theme_for_id("theme.Nord"), std::nullopt);
    EXPECT_EQ(app::menu::theme_for_id("theme."), std::nullopt);
    EXPECT_EQ(app::menu::theme_for_id("nord"), std::nullopt);
    EXPECT_EQ(app::menu::theme_for_id("theme.catppuccin-frappe"), ThemeChoice::CatppuccinFrappe);
    EXPECT_EQ(app::menu::transparency_for_id("transparency.none"), TransparencyChoice::None);
    EXPECT_EQ(app::menu::transparency_for_id("transparency.NONE"), std::nullopt);
    // "none" is a valid transparency key, so this fails if only the part after the dot is
    // compared.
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
    // separator_at keeps the last separator met, and the neighbour checks after the loop are
    // relative to it.
    std::size_t checks = 0, checked = 0, separator_at = 0;
    for (std::size_t i = 0; i < themes.items.size(); ++i) {
        const auto& it = themes.items[i];
        if (it.kind == kit::menu::Item::Kind::Separator) separator_at = i;
        if (it.kind == kit::menu::Item::Kind::Check) {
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
    // Index 2 is the Medium level that was passed to menus() above.
    EXPECT_TRUE(levels.items[2].checked);
    EXPECT_EQ(levels.items[2].id, "transparency.medium");
}

// Returns the file's whole text, or an empty string when it cannot be opened, so a missing file
// and an empty one look the same to callers.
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

    // A marker the app would not produce here: had the repeated choice been handled as a change,
    // the status would read "Theme: Nord" again.
    a.status = "same";
    a.update(app::message::MenuItem{"theme.nord"});  // already active
    EXPECT_EQ(a.status, "same");

    a.update(app::message::MenuItem{"transparency.high"});
    EXPECT_EQ(a.transparency, TransparencyChoice::High);
    // The opacity lives outside the app object, so this shows the choice reaching the shared theme
    // value as well as the app's own field.
    EXPECT_FLOAT_EQ(ui::theme::BG_OPACITY.load(), 0.6f);
    EXPECT_EQ(a.status, "Transparency: High");
    EXPECT_NE(preferences_file().find("transparency = \"high\""), std::string::npos);
    a.update(app::message::MenuItem{"no.such.item"});
    EXPECT_EQ(a.status, "Transparency: High");
}

TEST(MenuItems, SettingsOpensOneWindowAndItsCloseForgetsIt) {
    auto a = app_test::fresh_app();
    // Set by hand so that the close at the end of the test has a main window to match.
    a.main_window = kit::WindowId::unique();
    EXPECT_FALSE(a.update(app::message::MenuItem{"settings"}).is_none());
    ASSERT_TRUE(a.settings_window.has_value());
    // Copied out because the close below empties settings_window, and the id is still needed to
    // send that close.
    const auto id = *a.settings_window;
    // With a settings window already recorded, the same item yields no task, so no second window
    // opens.
    EXPECT_TRUE(a.update(app::message::MenuItem{"settings"}).is_none());
    EXPECT_EQ(a.title(id), "Ternik — Settings");
    EXPECT_EQ(a.title(*a.main_window), "Ternik");
    // A window that is neither does nothing; the settings window's close forgets it.
    EXPECT_TRUE(a.update(app::message::WindowClosed{kit::WindowId::unique()}).is_none());
    EXPECT_TRUE(a.update(app::message::WindowClosed{id}).is_none());
    EXPECT_FALSE(a.settings_window.has_value());
    auto exit = a.update(app::message::WindowClosed{*a.main_window});
    ASSERT_EQ(exit.actions().size(), 1u);
    EXPECT_EQ(exit.actions()[0].kind, kit::detail::Action::Kind::Exit);
}

// Creates the directory first, since an ofstream does not. Binary mode keeps a "\r\n" in the text
// as given, and the temporary stream closes at the end of its statement, so the text can be read
// back right after.
void write_preferences_file(const std::string& text) {
    auto dirs = platform::dirs::project_dirs("com", "halvoren", "ternik");
    std::filesystem::create_directories(dirs->config_dir);
    std::ofstream(dirs->config_dir / "preferences.toml", std::ios::binary) << text;
}

TEST(MenuItems, ChoosingTheActiveThemeOrLevelWritesNothing) {
    auto a = app_test::fresh_app();
    // Assigned directly instead of through update, so that setting up the active choices saves
    // nothing.
    a.theme_choice = ThemeChoice::Nord;
    a.transparency = TransparencyChoice::Low;
    write_preferences_file("untouched\n");
    // The first two ids name the active choices and the other three match nothing; neither sort
    // may touch the file.
    for (const char* id : {"theme.nord", "transparency.low", "theme.Nord", "theme.", "transparency.LOW"}) {
        SCOPED_TRACE(id);
        a.update(app::message::MenuItem{id});
        EXPECT_EQ(preferences_file(), "untouched\n");
        EXPECT_EQ(a.theme_choice, ThemeChoice::Nord);
        EXPECT_EQ(a.transparency, TransparencyChoice::Low);
    }
}

TEST(Preferences, TheModelLineIsWrittenOnlyWithAModel) {
    auto a = app_test::fresh_app();
    a.theme_choice = ThemeChoice::GruvboxDark;
    a.transparency = TransparencyChoice::None;
    a.save_preferences();
    EXPECT_EQ(preferences_file(), "theme = \"gruvbox-dark\"\ntransparency = \"none\"\n");
    EXPECT_EQ(core::config::load_theme_key(), "gruvbox-dark");
    EXPECT_EQ(core::config::AppConfig::load().value().ai_model, std::nullopt);

    a.config.ai_model = "qwen3-4b-2507";
    a.save_preferences();
    EXPECT_EQ(preferences_file(), "theme = \"gruvbox-dark\"\ntransparency = \"none\"\nai_model = \"qwen3-4b-2507\"\n");
    EXPECT_EQ(core::config::AppConfig::load().value().ai_model, "qwen3-4b-2507");
    EXPECT_EQ(core::config::load_transparency_key(), "none");
}

TEST(Preferences, EveryValueReadsBackAsWritten) {
    const std::vector<std::string> values{
        "plain",           "with \"quotes\"", "back\\slash",       "ends in \\", "ends in \"",       "\\\" both",
        "two\nlines",      "tab\there",       "bell\x07 and \x7f", "ünïcödé ✓",  "ai_model = \"x\"", "# not a comment",
        "trailing space ",
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v);
        // The "t" and "m" prefixes make the three values differ, so keys swapped on writing or
        // reading would show: "plain" is stored beside "tplain" and "mplain".
        ASSERT_TRUE(core::config::save_preferences(v, "t" + v, "m" + v).has_value());
        // One line per key, whatever the values hold.
        const std::string file = preferences_file();
        // For "two\nlines" a raw newline in each of the three values would make the count 6; 3
        // means they were escaped.
        EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3);
        EXPECT_EQ(core::config::load_theme_key(), v);
        EXPECT_EQ(core::config::load_transparency_key(), "t" + v);
        EXPECT_EQ(core::config::AppConfig::load().value().ai_model, "m" + v);
    }
}

TEST(Preferences, HandWrittenFilesStillRead) {
    struct Case {
        const char* file;
        std::optional<std::string> theme;
    };
    const std::vector<Case> cases{
        {"theme = nord\n", "nord"},
        {"theme = 'no\\rd'\n", "no\\rd"},
        {"  theme=\"nord\"   # mine\r\n", "nord"},
        {"theme = \"nord\\u00e9\"\n", "nord\xc3\xa9"},
        {"theme = \"unclosed\n", std::nullopt},
        {"theme = \"bad \\q escape\"\n", std::nullopt},
        {"theme = \"\"\n", std::nullopt},
        {"# theme = \"nord\"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_preferences_file(c.file);
        EXPECT_EQ(core::config::load_theme_key(), c.theme);
    }
}

TEST(MenuBar, CheckMarksFollowTheChoices) {
    kit::testing::ensure_platform();
    auto a = app_test::fresh_app();
    a.update(app::message::Noop{});  // the first message installs the bar
    auto* bar = app::menu::imp::installed();
    ASSERT_NE(bar, nullptr);
    // Collects the ids of the ticked themes. An id absent from the bar fails the has_value check,
    // and value_or lets the loop go on to the rest.
    auto checked_themes = [&] {
        std::vector<std::string> on;
        for (ThemeChoice t : ui::theme::all_themes()) {
            const std::string id = "theme." + std::string(ui::theme::key(t));
            EXPECT_TRUE(bar->is_checked(id).has_value()) << id;
            if (bar->is_checked(id).value_or(false)) on.push_back(id);
        }
        return on;
    };
    a.update(app::message::MenuItem{"theme.nord"});
    EXPECT_EQ(checked_themes(), std::vector<std::string>{"theme.nord"});
    // Comparing the full list proves that the earlier tick was cleared, not just that the new one
    // was set.
    a.update(app::message::MenuItem{"theme.kanagawa-lotus"});
    EXPECT_EQ(checked_themes(), std::vector<std::string>{"theme.kanagawa-lotus"});

    a.update(app::message::MenuItem{"transparency.high"});
    a.update(app::message::MenuItem{"transparency.none"});
    // is_checked returns an optional, and an empty one is not equal to false, so a level missing
    // from the bar fails here too.
    for (const char* level : {"low", "medium", "high"})
        EXPECT_EQ(bar->is_checked(std::string("transparency.") + level), false) << level;
    EXPECT_EQ(bar->is_checked("transparency.none"), true);
}

}  // namespace
