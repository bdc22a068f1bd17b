// The menu bar with the appearance choices, the preferences file and the settings
// window.

#include "app/menu.h"

#include <array>
#include <memory>

#include "app/state.h"
#include "core/log.h"
#include "kit/menu_bar.h"

namespace app::menu {

namespace kmenu = kit::menu;
using ui::theme::ThemeChoice;
using ui::theme::TransparencyChoice;

namespace {

// Every check item's id is one of these prefixes followed by the choice's key. The same keys build
// the ids and are compared when an id comes back, so a prefix can change here alone.
constexpr std::string_view kThemePrefix = "theme.";
constexpr std::string_view kLevelPrefix = "transparency.";

// The themes in menu order: the dark ones, a separator, then the light ones.
constexpr std::array<ThemeChoice, 22> kMenuThemes{
    ThemeChoice::CatppuccinMacchiato, ThemeChoice::CatppuccinMocha, ThemeChoice::CatppuccinFrappe,
    ThemeChoice::TokyoNight,          ThemeChoice::TokyoNightStorm, ThemeChoice::Dracula,
    ThemeChoice::Nord,                ThemeChoice::GruvboxDark,     ThemeChoice::SolarizedDark,
    ThemeChoice::KanagawaWave,        ThemeChoice::KanagawaDragon,  ThemeChoice::Moonfly,
    ThemeChoice::Nightfly,            ThemeChoice::Oxocarbon,       ThemeChoice::Ferra,
    ThemeChoice::Dark,                ThemeChoice::Light,           ThemeChoice::CatppuccinLatte,
    ThemeChoice::TokyoNightLight,     ThemeChoice::GruvboxLight,    ThemeChoice::SolarizedLight,
    ThemeChoice::KanagawaLotus,
};
// Index of ThemeChoice::Light in the table above: entries 0 to 15 are dark, 16 to 21 light. Adding
// or removing a dark theme must move this number too, or the separator lands inside a group.
constexpr std::size_t kFirstLight = 16;

std::string theme_id(ThemeChoice t) { return std::string(kThemePrefix) + std::string(ui::theme::key(t)); }
std::string level_id(TransparencyChoice t) { return std::string(kLevelPrefix) + std::string(ui::theme::key(t)); }

// The installed bar, kept for the life of the process (main thread only).
struct Installed {
    std::shared_ptr<kmenu::Installed> bar;
};
// Null until install succeeds. The reference lets install fill the pointer in place, while the
// other functions only test and use it.
std::unique_ptr<Installed>& slot() {
    static std::unique_ptr<Installed> menu;
    return menu;
}

}  // namespace

// Built from the arguments alone, without touching the installed bar. A theme gets an item only if
// kMenuThemes lists it, whereas theme_for_id and set_checked walk all_themes.
std::vector<kmenu::Menu> menus(ThemeChoice theme, TransparencyChoice level) {
    using kmenu::Item;
    using kmenu::Predefined;
    kmenu::Menu app{"Ternik",
                    {Item::standard(Predefined::About), Item::separator(),
                     Item::action("settings", "Settings…", "CmdOrCtrl+,"), Item::separator(),
                     Item::standard(Predefined::Hide), Item::standard(Predefined::HideOthers),
                     Item::standard(Predefined::ShowAll), Item::separator(), Item::standard(Predefined::Quit)}};
    kmenu::Menu edit{"Edit",
                     {Item::standard(Predefined::Undo), Item::standard(Predefined::Redo), Item::separator(),
                      Item::standard(Predefined::Cut), Item::standard(Predefined::Copy),
                      Item::standard(Predefined::Paste), Item::standard(Predefined::SelectAll)}};
    kmenu::Menu themes{"Themes", {}};
    for (std::size_t i = 0; i < kMenuThemes.size(); ++i) {
        // Added before the theme's own item, so the separator takes position 16 of the submenu and
        // Light position 17.
        if (i == kFirstLight) themes.items.push_back(Item::separator());
        const ThemeChoice t = kMenuThemes[i];
        themes.items.push_back(Item::check(theme_id(t), std::string(ui::theme::label(t)), t == theme));
    }
    kmenu::Menu levels{"Transparency", {}};
    for (TransparencyChoice t : ui::theme::all_transparencies())
        levels.items.push_back(Item::check(level_id(t), std::string(ui::theme::label(t)), t == level));
    kmenu::Menu view{"View", {Item::sub(std::move(themes)), Item::sub(std::move(levels))}};
    return {std::move(app), std::move(edit), std::move(view)};
}

// Inverse of theme_id: the prefix is cut off and the rest must equal a theme's key exactly. Ids of
// other items, such as "settings" or a transparency level, give none.
std::optional<ThemeChoice> theme_for_id(std::string_view id) {
    if (!id.starts_with(kThemePrefix)) return std::nullopt;
    const std::string_view rest = id.substr(kThemePrefix.size());
    for (ThemeChoice t : ui::theme::all_themes())
        if (ui::theme::key(t) == rest) return t;
    return std::nullopt;
}

std::optional<TransparencyChoice> transparency_for_id(std::string_view id) {
    if (!id.starts_with(kLevelPrefix)) return std::nullopt;
    const std::string_view rest = id.substr(kLevelPrefix.size());
    for (TransparencyChoice t : ui::theme::all_transparencies())
        if (ui::theme::key(t) == rest) return t;
    return std::nullopt;
}

namespace imp {

void install(ThemeChoice theme, TransparencyChoice level) {
    // Once a bar is installed the arguments are ignored; later changes of theme or level reach it
    // through the two set_checked functions.
    if (slot()) return;
    auto bar = kmenu::install(menus(theme, level));
    if (!bar) return;  // no GUI running, or no window to hold it yet: tried again next message
    slot() = std::make_unique<Installed>(Installed{std::move(bar)});
}

void set_checked(ThemeChoice theme) {
    if (!slot()) return;
    // Each item is written, not just the new one, because the mark of the previous theme has to be
    // cleared as well.
    for (ThemeChoice t : ui::theme::all_themes()) slot()->bar->set_checked(theme_id(t), t == theme);
}

void set_transparency_checked(TransparencyChoice level) {
    if (!slot()) return;
    for (TransparencyChoice t : ui::theme::all_transparencies()) slot()->bar->set_checked(level_id(t), t == level);
}

// The slot keeps ownership, so callers must not delete the pointer.
kit::menu::Installed* installed() { return slot() ? slot()->bar.get() : nullptr; }

}  // namespace imp

}  // namespace app::menu

namespace app {

void App::save_preferences() const {
    // All three preferences are written together from the current state, whichever of them
    // changed. A failure is only logged, and the choices stay in effect in memory.
    auto r = core::config::save_preferences(std::string(ui::theme::key(theme_choice)),
                                            std::string(ui::theme::key(transparency)), config.ai_model);
    if (!r) core::log::get("app::menu")->warn("could not persist preferences: {}", r.error().display());
}

Task App::open_settings() {
    // At most one settings window: while an id is held, a further request does nothing.
    if (settings_window) return Task::none();
    kit::window::Settings s;
    s.size = {760, 560};
    s.min_size = kit::Size{600, 440};
    // Closed by its window keys as by its close button; it holds no draft to lose.
    s.closes_on_escape = true;
    auto [id, task] = kit::window::open<Message>(s);
    // Stored before the returned task is handed back, so a second request made before that task
    // runs already stops at the check above.
    settings_window = id;
    std::vector<Task> tasks;
    tasks.push_back(std::move(task));
    // Looks up the machine's memory and the models on disk afresh at each opening, alongside the
    // window task.
    tasks.push_back(inspect_models());
    return Task::batch(std::move(tasks));
}

Task App::close_settings() {
    // The id is cleared before the close is requested, so a repeated call returns none and
    // open_settings can open a new window at once.
    auto id = std::exchange(settings_window, std::nullopt);
    if (!id) return Task::none();
    return kit::window::close<Message>(*id);
}

}  // namespace app
