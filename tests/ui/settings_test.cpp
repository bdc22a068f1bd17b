// The settings window drawn for real: the General page, the model list's fit badges
// for a known and an unknown memory size, the controls each download state offers,
// the progress line, byte counts, and the window opening once.

#include "ui/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "kit/describe.h"
#include "platform/names.h"
#include "ui/support/views.h"

namespace {

using namespace view_test;
using app::SettingsTab;
namespace m = app::message;
namespace fs = std::filesystem;
using kd = kit::detail::Action;

// A binary unit, while the page writes sizes in decimal ones: 8 * kGiB is 8,589,934,592 bytes and
// reads as 8.6 GB.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

TEST(FmtSize, DecimalUnits) {
    struct Case {
        std::uint64_t bytes;
        const char* want;
    };
    // Zero reads as a dash, not as "0 MB". The unit is chosen from the byte count before rounding:
    // 999'999'999 is still below a decimal gigabyte, so it rounds up to "1000 MB", and one byte
    // more gives "1.0 GB". Megabytes are whole, so 400'000 bytes round down to 0 MB.
    const std::vector<Case> cases{
        {0, "—"},
        {400'000, "0 MB"},
        {999'999'999, "1000 MB"},
        {1'000'000'000, "1.0 GB"},
        {1'280'000'000, "1.3 GB"},
        {8 * kGiB, "8.6 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::ai_models::fmt_size(c.bytes), c.want) << c.bytes;
}

class SettingsWindow : public ::testing::Test {
protected:
    // HOME has to be set, because a path cannot be built from the null pointer getenv gives for an
    // unset variable. Tests of the General page set the tab back themselves.
    void SetUp() override {
        app.config.data_dir = fs::path(std::getenv("HOME")) / "data";
        app.settings_tab = SettingsTab::AiModels;
    }
    // Draws the model list alone and takes the memory size as an argument, so app.machine_ram
    // plays no part here. The view stays in the fixture's harness, which lets a test look into
    // tall.ui or click in it afterwards.
    kit_test::Drawing show_body(std::optional<std::uint64_t> ram) {
        tall.show(ui::ai_models::body(app, ram), app.theme_choice);
        return tall.drawing();
    }
    // As the inspection task reports a model file on disk.
    void install(const std::string& id) { app.installed_models.insert(id); }
    // The fit badge drawn on the line of a model's name, or "".
    static std::string badge_of(const kit_test::Drawing& d, const std::string& name) {
        // The badge is matched by place: its text must be one of the three badge texts and its
        // centre less than 4 px above or below that of the model's name.
        auto title = d.find(name);
        EXPECT_TRUE(title) << name;
        // "?" equals none of the expected badges, so a missing name also fails the caller's
        // comparison, and the empty title is not dereferenced.
        if (!title) return "?";
        for (const auto& l : d.lines())
            if ((l.text == "Recommended" || l.text == "Will run · tight" || l.text == "Too big") &&
                std::abs(l.rect.center().y() - title->rect.center().y()) < 4)
                return l.text;
        return "";
    }
    // GoogleTest builds a new fixture for each test, so what one test changes here does not reach
    // the next.
    app::App app = make_app();
    // Several tests count texts over the whole list, so this window is 3000 high instead of the
    // 560 the settings window opens with.
    ViewHarness tall{{760, 3000}};
};

TEST_F(SettingsWindow, GeneralPageRows) {
    app.settings_tab = SettingsTab::General;
    // Default accounts are enough, since the page is expected to show their number and nothing
    // else about them.
    app.accounts.resize(2);
    struct Case {
        std::optional<std::string> model;
        std::string shown;
    };
    // The row shows a name when the configured id leads to a catalogue entry. Unset, "custom" and
    // an unlisted id all end in the same "None selected".
    const std::vector<Case> cases{
        {std::nullopt, "None selected"},
        {"custom", "None selected"},
        {"no-such-model", "None selected"},
        {"qwen3-8b", "Qwen3-8B"},
    };
    ViewHarness h{{760, 560}};
    for (const auto& c : cases) {
        app.config.ai_model = c.model;
        h.show(ui::settings::view(app), app.theme_choice);
        auto d = h.drawing();
        // "General" is listed twice because the page draws it twice; dropping one of the two makes
        // the comparison below fail.
        const std::vector<std::string> want{"Settings",           "General",
                                            "AI Models",          "General",
                                            "Ternik 0.1.0",       "A keyboard-first, local-first Gmail client.",
                                            "Data directory",     app.config.data_dir.string(),
                                            "Connected accounts", "2",
                                            "AI model",           c.shown};
        auto drawn = d.all();
        // Compared as multisets: the order of drawing does not matter, but a text that is missing,
        // extra or drawn once too often does.
        EXPECT_EQ(std::multiset<std::string>(drawn.begin(), drawn.end()),
                  std::multiset<std::string>(want.begin(), want.end()));
        // Each value on its label's line, 160 + 8 to the right of the label's start.
        for (const char* label : {"Data directory", "Connected accounts", "AI model"}) {
            auto l = d.find(label);
            ASSERT_TRUE(l) << label;
            // One fitting line is enough. With a label starting at x = 200, the value has to start
            // between 367 and 369 and be centred within 2 px of the label's height.
            bool paired = false;
            for (const auto& t : d.lines())
                paired = paired || (std::abs(t.rect.center().y() - l->rect.center().y()) < 2 &&
                                    std::abs(t.rect.left() - l->rect.left() - 168) < 1);
            EXPECT_TRUE(paired) << label;
        }
    }
    // Clicks in the page left by the last pass of the loop, which still shows General.
    h.click_text("AI Models");
    auto got = h.take();
    ASSERT_EQ(got.size(), 1u);
    // Another kind of message gives a null pointer here, and the ASSERT below ends the test before
    // it is dereferenced.
    const auto* tab = std::get_if<m::SettingsTabSelected>(&got[0]);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->tab, SettingsTab::AiModels);
}

TEST_F(SettingsWindow, TheWindowIsOpaqueUnderTransparency) {
    // The opacity is shared by the whole process, so the old value is kept to be put back for the
    // tests that run later.
    const float before = ui::theme::BG_OPACITY.load();
    ui::theme::BG_OPACITY = 0.6f;
    ViewHarness h{{760, 560}};
    h.show(ui::settings::view(app), app.theme_choice);
    auto d = h.drawing();
    // Put back before the first ASSERT: a failing ASSERT returns from the test at once and would
    // leave 0.6 behind.
    ui::theme::BG_OPACITY = before;
    ASSERT_FALSE(d.fills.empty());
    // Fills are looked at in drawing order, so the first one is the window's background, under
    // everything else. It has to cover all 760 x 560 at full alpha although the theme is set to
    // 0.6.
    const auto& back = d.fills.front();
    EXPECT_EQ(back.rect, QRectF(0, 0, 760, 560));
    EXPECT_EQ(back.colour.alpha(), 255);
    // The navigation column is 184 wide and opaque as well.
    auto nav = std::find_if(d.fills.begin(), d.fills.end(),
                            [](const kit_test::DrawnFill& f) { return f.rect.left() == 0 && f.rect.width() == 184; });
    ASSERT_NE(nav, d.fills.end());
    EXPECT_EQ(nav->colour.alpha(), 255);
}

TEST_F(SettingsWindow, FitBadgesWithEightGigabytes) {
    auto d = show_body(8 * kGiB);
    EXPECT_TRUE(
        d.has(platform::names::local("Your Mac: 8.6 GB RAM · the strongest models it can run are marked Recommended")));
    struct Case {
        const char* name;
        const char* badge;
    };
    // An empty badge means that the name's line carries none. The nine models split into two
    // without a badge, three Recommended, two tight and two too big; the narrow-window test below
    // counts on the seven badges this makes.
    const std::vector<Case> cases{
        {"Qwen3-1.7B", ""},
        {"Llama 3.2 3B Instruct", "Recommended"},
        {"Gemma 4 E2B", "Recommended"},
        {"Qwen3-4B Instruct 2507", "Recommended"},
        {"Qwen2.5-3B Instruct", ""},
        {"Gemma 4 E4B", "Will run · tight"},
        {"Qwen3-8B", "Will run · tight"},
        {"Qwen3-14B", "Too big"},
        {"Qwen3-30B-A3B Instruct 2507", "Too big"},
    };
    for (const auto& c : cases) EXPECT_EQ(badge_of(d, c.name), c.badge) << c.name;
    // The catalogue's own pick carries the star on its title line.
    auto star = d.find("★");
    // Ends the test if no star is drawn, as the next line dereferences it.
    ASSERT_TRUE(star);
    EXPECT_NEAR(star->rect.center().y(), d.find("Qwen3-4B Instruct 2507")->rect.center().y(), 4);
}

TEST_F(SettingsWindow, OnANarrowWindowTheBadgesStayWholeAndTheNamesGiveWay) {
    // The model list of a settings window at its 600-pixel minimum.
    ViewHarness narrow{{380, 3000}};
    // The same memory size as in the badge test above, so the same badges are due.
    narrow.show(ui::ai_models::body(app, 8 * kGiB), app.theme_choice);
    auto d = narrow.drawing();
    std::size_t badges = 0;
    for (const auto& l : d.lines())
        for (const char* badge : {"Recommended", "Will run · tight", "Too big"})
            if (l.text == badge) {
                ++badges;
                // A badge wrapped onto a second line would be higher than this limit, and one
                // pushed out by a long name would pass the right edge at 380.
                EXPECT_LT(l.rect.height(), 20) << badge;
                EXPECT_LE(l.rect.right(), 380) << badge;
            }
    // Three Recommended, two tight and two too big. Fewer means that a badge was dropped, cut or
    // broken up, as the match is on its full text.
    EXPECT_EQ(badges, 7u);
    bool cut = false;
    // The && binds before the ||, so cut stays true once one line has both the start of the name
    // and the ellipsis. rfind with position 0 tests the beginning of the text.
    for (const auto& l : d.lines()) cut = cut || l.text.rfind("Qwen3-30B", 0) == 0 && l.text.ends_with("…");
    EXPECT_TRUE(cut);
}

TEST_F(SettingsWindow, UnknownMemoryShowsNoBadges) {
    // Without a memory size there is nothing to compare the models with, so the header turns to
    // the general sentence and no entry gets a badge.
    auto d = show_body(std::nullopt);
    EXPECT_TRUE(d.has("Fit badges estimate how each model suits typical RAM"));
    for (const char* badge : {"Recommended", "Will run · tight", "Too big"}) EXPECT_FALSE(d.has(badge)) << badge;
}

TEST_F(SettingsWindow, EveryTierHeadingOnceInCatalogueOrder) {
    // Memory is left unknown on purpose: the line "Your Mac: 8.6 GB RAM · …" has both a separator
    // and "GB" and would pass the filter below as a heading.
    auto d = show_body(std::nullopt);
    std::vector<std::string> headings;
    for (const auto& l : d.lines())
        if (l.text.find(" · ") != std::string::npos && l.text.find("GB") != std::string::npos &&
            l.text.find("Q4") == std::string::npos)
            headings.push_back(l.text);
    // Comparing vectors checks the order as well, and a heading repeated for each model of its
    // tier would make the list too long.
    EXPECT_EQ(headings, (std::vector<std::string>{"Minimal · 8 GB", "Balanced · 8–16 GB", "Quality · 16–24 GB",
                                                  "Power · 32 GB+"}));
    // The first heading starts the list: no room above it beyond the header's.
    auto header = d.find("Fit badges estimate how each model suits typical RAM");
    // The spacings add up to 20 px and 1 px is left for rounding, so the gap must stay below 21.
    EXPECT_LT(d.find("Minimal · 8 GB")->rect.top() - header->rect.bottom(), 4 + 8 + 4 + 4 + 1);
}

TEST_F(SettingsWindow, ControlsFollowTheFirstMatchingState) {
    const std::string id = "qwen3-1.7b";
    struct Case {
        const char* name;
        bool active;
        bool installed;
        // nullopt leaves the model out of app.downloads altogether, which is not the same as a
        // paused download.
        std::optional<app::DownloadState> download;
        std::vector<std::string> controls;  // drawn besides the other entries' "Download"
        // How many "Download" pills the whole list shows. Of nine entries, eight offer it while
        // the tested model shows something else, and all nine when that model has no state either.
        int downloads;
    };
    // The rows fix the precedence: a download comes before active, active before installed, and
    // "Download" is what remains. The first row sets all three states and still gets Pause and
    // Cancel; the fourth stays active without its file.
    const std::vector<Case> cases{
        {"running download wins", true, true, app::DownloadState{10, 100, false}, {"Pause", "Cancel"}, 8},
        {"paused download", false, false, app::DownloadState{10, 100, true}, {"Resume", "Cancel"}, 8},
        {"active and installed", true, true, std::nullopt, {"✓ Active"}, 8},
        {"active with its file gone", true, false, std::nullopt, {"✓ Active"}, 8},
        {"installed", false, true, std::nullopt, {"Select", "Remove"}, 8},
        {"nothing", false, false, std::nullopt, {}, 9},
    };
    // "Download" is not in this set because the other entries draw it too; it is counted apart.
    const std::set<std::string> control_texts{"Pause", "Resume", "Cancel", "✓ Active", "Select", "Remove"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one app, so each pass clears or overwrites the three states before
        // setting its own.
        app.installed_models.clear();
        if (c.installed) install(id);
        app.config.ai_model = c.active ? std::optional<std::string>(id) : std::nullopt;
        app.downloads.clear();
        if (c.download) app.downloads[id] = *c.download;
        auto d = show_body(std::nullopt);
        std::vector<std::string> shown;
        int downloads = 0;
        for (const auto& l : d.lines()) {
            // Texts are collected in the order they are drawn, so the comparison also fixes that
            // Pause stands before Cancel.
            if (control_texts.contains(l.text)) shown.push_back(l.text);
            if (l.text == "Download") ++downloads;
        }
        EXPECT_EQ(shown, c.controls);
        EXPECT_EQ(downloads, c.downloads);
        // Every pill is 104 wide.
        for (const auto& n : kit::describe(tall.ui))
            if (n.kind == "button") EXPECT_FLOAT_EQ(n.bounds.width, 104) << n.text;
    }
}

TEST_F(SettingsWindow, PillsSendTheirModelsId) {
    // One model running, one paused and one installed: Pause, Resume, Select and Remove then each
    // stand in one entry, and clicking the text can hit just the intended model.
    app.downloads["qwen3-8b"] = app::DownloadState{1, std::nullopt, false};
    app.downloads["qwen3-14b"] = app::DownloadState{1, std::nullopt, true};
    install("gemma4-e2b");
    struct Case {
        const char* text;
        app::Message want;
    };
    // The pressed pill's message: the same kind for the same model.
    auto model_of = [](const app::Message& msg) {
        // Reads the id from whatever message the variant holds.
        return std::visit(
            [](const auto& x) -> std::string {
                // The test is made at compile time for each message type, so types without a
                // model_id compile too and give an empty string.
                if constexpr (requires { x.model_id; }) return x.model_id;
                return "";
            },
            msg);
    };
    const std::vector<Case> cases{
        {"Pause", m::PauseDownloadClicked{"qwen3-8b"}},      {"Resume", m::ResumeDownloadClicked{"qwen3-14b"}},
        {"Select", m::ModelSelected{"gemma4-e2b"}},          {"Remove", m::RemoveModelClicked{"gemma4-e2b"}},
        {"Download", m::DownloadModelClicked{"qwen3-1.7b"}},  // the first entry
    };
    // Drawn once for all clicks. The messages are taken but not passed to app.update, so the state
    // and the pills stay as they are.
    show_body(std::nullopt);
    for (const auto& c : cases) {
        tall.click_text(c.text);
        auto got = tall.take();
        ASSERT_EQ(got.size(), 1u) << c.text;
        // index() is the position of the type within the variant, so this compares the kind of
        // message, and the next line the model it names.
        EXPECT_EQ(got[0].index(), c.want.index()) << c.text;
        EXPECT_EQ(model_of(got[0]), model_of(c.want)) << c.text;
    }
}

// A model file on disk that the state does not list is drawn as not installed, and the
// memory line is the state's: the view reads neither the disk nor the machine.
TEST_F(SettingsWindow, TheViewDrawsTheInspectedStateNotTheDisk) {
    auto model_entry = ai::model::entry_by_id("qwen3-1.7b").value();
    fs::create_directories(app.config.data_dir / "models");
    // The unnamed stream is closed at the end of this statement, so the file is complete on disk
    // before the view is built.
    std::ofstream(app.config.data_dir / "models" / model_entry.file_name, std::ios::binary) << "GGUF and more";
    // The full settings view takes the memory size from the state, where show_body gets it as an
    // argument.
    app.machine_ram = 8 * kGiB;
    ViewHarness h{{760, 2400}};
    h.show(ui::settings::view(app), app.theme_choice);
    auto d = h.drawing();
    // Select is offered for a model listed as installed, so its absence shows that the file just
    // written had no effect.
    EXPECT_FALSE(d.has("Select"));
    EXPECT_TRUE(
        d.has(platform::names::local("Your Mac: 8.6 GB RAM · the strongest models it can run are marked Recommended")));
}

TEST_F(SettingsWindow, ProgressLines) {
    struct Case {
        app::DownloadState state;
        std::string line;
        bool bar;
    };
    // An unknown total and a total of zero are treated alike: the amount alone and no bar, as no
    // share can be worked out. 500 MB of 1.0 GB gives 50%; 1.5 GB of 1.0 GB would be 150% and is
    // held at 100%.
    const std::vector<Case> cases{
        {{400'000'000, std::nullopt, false}, "400 MB downloaded…", false},
        {{400'000'000, 0, true}, "Paused · 400 MB downloaded…", false},
        {{500'000'000, 1'000'000'000, true}, "Paused · 500 MB / 1.0 GB  (50%)", true},
        {{1'500'000'000, 1'000'000'000, false}, "1.5 GB / 1.0 GB  (100%)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Assigning the whole map drops the download of the previous case, so at most one bar is
        // due.
        app.downloads = {{"qwen3-8b", c.state}};
        auto d = show_body(std::nullopt);
        EXPECT_TRUE(d.has(c.line));
        auto bars = kit::find_kind(kit::describe(tall.ui), "progress_bar");
        EXPECT_EQ(bars.size(), c.bar ? 1u : 0u);
    }
}

TEST_F(SettingsWindow, OverTheTotalTheBarIsFull) {
    struct Case {
        std::uint64_t downloaded;
        double share;
    };
    // The share is held at 1: 3 GB of a 1 GB total fills the track and does not run past it.
    const std::vector<Case> cases{{250'000'000, 0.25}, {1'000'000'000, 1.0}, {3'000'000'000, 1.0}};
    const auto bar_colour = ui::theme::kit_theme(app.theme_choice).extended_palette().primary.base.color;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.downloaded);
        app.downloads = {{"qwen3-8b", app::DownloadState{c.downloaded, 1'000'000'000, false}}};
        auto d = show_body(std::nullopt);
        auto bars = kit::find_kind(kit::describe(tall.ui), "progress_bar");
        ASSERT_EQ(bars.size(), 1u);
        const auto& track = bars[0]->bounds;
        EXPECT_FLOAT_EQ(track.height, 4);
        std::optional<double> filled;
        // The filled part starts at the track's own top left corner, so place alone cannot tell it
        // from the track behind it; the theme's primary colour does. Its width then gives the
        // share: a 400 px track at 0.25 has 100 px filled.
        for (const auto& f : d.fills)
            if (std::abs(f.rect.left() - track.x) < 0.5 && std::abs(f.rect.top() - track.y) < 0.5 &&
                same_colour(f.colour, bar_colour))
                filled = f.rect.width();
        ASSERT_TRUE(filled);
        EXPECT_NEAR(*filled, track.width * c.share, 0.5);
    }
}

TEST_F(SettingsWindow, OpensOnceAndItsCloseForgetsIt) {
    app.main_window = kit::WindowId::unique();
    auto first = app.dispatch(app::command::Action(app::command::Action::Settings));
    // The window, and the look at the machine's memory and model files it shows.
    ASSERT_EQ(first.actions().size(), 2u);
    EXPECT_EQ(first.actions()[0].kind, kd::Kind::OpenWindow);
    EXPECT_EQ(first.actions()[1].kind, kd::Kind::Run);
    // The id kept in the app has to be the one given to the new window, since the close messages
    // further down are matched by it.
    EXPECT_EQ(first.actions()[0].window, *app.settings_window);
    EXPECT_FLOAT_EQ(first.actions()[0].settings.size.width, 760);
    EXPECT_FLOAT_EQ(first.actions()[0].settings.size.height, 560);
    ASSERT_TRUE(first.actions()[0].settings.min_size);
    EXPECT_FLOAT_EQ(first.actions()[0].settings.min_size->width, 600);
    EXPECT_FLOAT_EQ(first.actions()[0].settings.min_size->height, 440);
    EXPECT_FALSE(first.actions()[0].settings.transparent);
    // While settings_window holds an id, the same command yields no action, so a second window is
    // not opened.
    EXPECT_TRUE(app.dispatch(app::command::Action(app::command::Action::Settings)).is_none());

    // Copied, because the update below empties app.settings_window.
    const auto id = *app.settings_window;
    app.update(m::WindowClosed{id});
    EXPECT_FALSE(app.settings_window);
    // With the window already forgotten there is nothing to close, and no action is returned.
    EXPECT_TRUE(app.close_settings().is_none());
    // Open again, then closed from the program.
    app.update(m::MenuItem{"settings"});
    ASSERT_TRUE(app.settings_window);
    EXPECT_NE(*app.settings_window, id);
    const auto second = *app.settings_window;
    // Closing from the program returns the action and clears the id in the same call, without
    // waiting for a WindowClosed message.
    auto close = app.close_settings();
    ASSERT_EQ(close.actions().size(), 1u);
    EXPECT_EQ(close.actions()[0].kind, kd::Kind::CloseWindow);
    EXPECT_EQ(close.actions()[0].window, second);
    EXPECT_FALSE(app.settings_window);
}

}  // namespace
