/*
 * Builds the settings window: a navigation column on the left and, beside it, the page that
 * app.settings_tab selects. The AI page walks the model catalogue and makes a card per model,
 * whose state (downloading, active, installed or absent) is worked out afresh from App at each
 * build. Nothing is changed here: tabs and buttons send messages, and the next build shows the
 * result. The small helpers for text, sizes and buttons are shared by the parts of both pages.
 */
#include "ui/settings.h"

#include <fmt/format.h>

#include "ai/model.h"
#include "ui/icon.h"
#include "kit/button.h"
#include "kit/container.h"
#include "platform/names.h"
#include "kit/flex.h"
#include "kit/progress_bar.h"
#include "kit/scrollable.h"
#include "kit/space.h"
#include "kit/text.h"
#include "ui/theme.h"

namespace ui {

namespace {

namespace m = app::message;
using app::SettingsTab;
using kit::Align;
using kit::Color;
using kit::Fill;
using El = kit::Element<app::Message>;

kit::Text sized(std::string s, float px) { return kit::text(std::move(s)).size(px).line_height(1.3f); }
kit::Text semibold(std::string s, float px) { return sized(std::move(s), px).font(kit::Font::Semibold); }

// The corner radius of 4 is half the side of 8, which makes the box a circle; a change of size
// needs the radius changed with it.
El dot(Color colour) {
    return kit::container(kit::space(8, 8)).width(8).height(8).style([colour](const kit::Theme&) {
        return kit::ContainerStyle{std::nullopt, colour, kit::Border{Color::transparent(), 0, 4}};
    });
}

// The tests are for General or not General, here as in content(), so a further tab would get the
// label, icon and page of AI Models until both are extended.
El tab_button(SettingsTab tab, SettingsTab current, const ui::theme::Palette& p) {
    const bool selected = tab == current;
    const auto glyph = tab == SettingsTab::General ? ui::icon::Icon::Logo : ui::icon::Icon::Chip;
    const char* label = tab == SettingsTab::General ? "General" : "AI Models";
    El icon = kit::container(ui::icon::icon(glyph, 16, selected ? p.accent : p.soft)).width(22);
    return kit::button(kit::row({icon, sized(label, 14)}).spacing(8).align(Align::Center))
        .width(Fill)
        .padding({6, 8})
        .style(ui::theme::nav_row(selected))
        .on_press(app::Message(m::SettingsTabSelected{tab}));
}

El general_body(const app::App& app, const ui::theme::Palette& p) {
    std::string model = "None selected";
    // An id that is configured but not found in the catalogue leaves the text at "None selected",
    // the same as no id.
    if (app.config.ai_model)
        if (auto model_entry = ai::model::entry_by_id(*app.config.ai_model, app.model_hub)) model = model_entry->name;
    kit::Column col;
    col.spacing(8);
    col.push(sized("Ternik 0.1.0", 14).color(p.text));
    col.push(sized("A keyboard-first, local-first Gmail client.", 13).color(p.muted));
    col.push(kit::vertical_space(12));
    col.push(settings::info_row("Data directory", app.config.data_dir.string()));
    col.push(settings::info_row("Connected accounts", std::to_string(app.accounts.size())));
    col.push(settings::info_row("AI model", model));
    return col;
}

}  // namespace

namespace ai_models {

namespace {

// The default takes tier 3 and everything above it, so an unexpected tier still gets a heading.
const char* tier_heading(std::uint8_t tier) {
    switch (tier) {
        case 0: return "Minimal · 8 GB";
        case 1: return "Balanced · 8–16 GB";
        case 2: return "Quality · 16–24 GB";
        default: return "Power · 32 GB+";
    }
}

El badge(const char* text, kit::ContainerStyle (*style)(const kit::Theme&)) {
    return kit::container(semibold(text, 10).wrapping(kit::Wrapping::None)).padding({2, 8}).style(style);
}

// Shows a bar when the total is known and just the byte count otherwise. With 500,000,000 of
// 2,000,000,000 bytes the fraction is 0.25 and the line reads "500 MB / 2.0 GB  (25%)", with
// "Paused · " in front when paused.
El progress(const app::DownloadState& d, const ui::theme::Palette& p) {
    const std::string prefix = d.paused ? "Paused · " : "";
    // A total of 0 is treated like a missing one, which also keeps the division below from
    // dividing by zero.
    if (d.total && *d.total != 0) {
        float fraction = static_cast<float>(d.downloaded) / static_cast<float>(*d.total);
        // More bytes than the total would overrun the bar, so the fraction stops at 1; the byte
        // counts in the line are still shown as they are.
        if (fraction > 1.0f) fraction = 1.0f;
        El bar = kit::container(kit::progress_bar(0.0f, 1.0f, fraction).height(4)).padding({4, 0});
        El line = sized(fmt::format("{}{} / {}  ({:.0f}%)", prefix, fmt_size(d.downloaded), fmt_size(*d.total),
                                    fraction * 100.0f),
                        11)
                      .color(p.muted);
        return kit::column({bar, line});
    }
    return sized(fmt::format("{}{} downloaded…", prefix, fmt_size(d.downloaded)), 11).color(p.muted);
}

// The order of the tests decides: a download in progress comes before active, and active before
// installed. So a model that is both active and installed shows the chip without Select or Remove.
// Every branch is 104 wide, which keeps the descriptions of all cards equally wide.
El controls(const ai::model::ModelEntry& model_entry, bool active, bool installed,
            const app::DownloadState* download) {
    const std::string& id = model_entry.id;
    if (download) {
        El first = download->paused ? pill("Resume", m::ResumeDownloadClicked{id}, ui::theme::action_primary)
                                    : pill("Pause", m::PauseDownloadClicked{id}, ui::theme::action_ghost);
        return kit::column({first, pill("Cancel", m::CancelDownloadClicked{id}, ui::theme::action_danger)})
            .spacing(4)
            .width(104);
    }
    if (active)
        return kit::container(kit::container(sized("✓ Active", 12)).padding({5, 8}).style(ui::theme::accent_chip))
            .width(104)
            .center_x();
    if (installed)
        return kit::column({pill("Select", m::ModelSelected{id}, ui::theme::action_primary),
                            pill("Remove", m::RemoveModelClicked{id}, ui::theme::action_danger)})
            .spacing(4)
            .width(104);
    return kit::container(pill("Download", m::DownloadModelClicked{id}, ui::theme::action_primary)).width(104);
}

El card(const app::App& app, const ai::model::ModelEntry& model_entry, const std::set<std::string>& recommended,
        std::optional<std::uint64_t> ram, const ui::theme::Palette& p) {
    const bool active = app.config.ai_model && *app.config.ai_model == model_entry.id;
    const bool installed = app.installed_models.contains(model_entry.id);
    auto it = app.downloads.find(model_entry.id);
    // Points into app.downloads and is used within this call alone; null means no download, paused
    // or running, for this model.
    const app::DownloadState* download = it == app.downloads.end() ? nullptr : &it->second;

    kit::Row title;
    title.spacing(8).align(Align::Center).width(Fill);
    // Active wins over installed, as in controls().
    title.push(dot(active ? p.accent : installed ? p.soft : p.muted));
    // On a narrow window the name gives way; the star and the badge keep their width.
    title.push(semibold(model_entry.name, 14).color(active ? p.accent : p.text).elide().width(Fill));
    // The star comes from the catalogue entry's own flag, while the badge below depends on the set
    // computed for this machine's memory, so a card can have either, both or neither.
    if (model_entry.recommended) title.push(sized("★", 12).color(p.star));
    // Recommended takes the place of the fit badge, so a recommended model is not also marked
    // tight or too big.
    if (recommended.contains(model_entry.id)) {
        title.push(badge("Recommended", ui::theme::tag_good));
    } else {
        switch (ai::model::fit(model_entry.size_bytes, ram)) {
            case ai::model::Fit::Tight: title.push(badge("Will run · tight", ui::theme::tag_warn)); break;
            case ai::model::Fit::TooBig: title.push(badge("Too big", ui::theme::tag_muted)); break;
            // No badge when the model fits, nor when the fit cannot be told; listing both cases
            // lets a compiler point out a new Fit value.
            case ai::model::Fit::Fits:
            case ai::model::Fit::Unknown: break;
        }
    }

    kit::Column description;
    description.spacing(4).width(Fill);
    description.push(title);
    description.push(sized(fmt::format("{} · {} · {} · {}", model_entry.params, model_entry.quant,
                                       fmt_size(model_entry.size_bytes), model_entry.license),
                           11)
                         .color(p.muted));
    description.push(sized(platform::names::local(model_entry.blurb), 12).color(p.soft));
    if (download) description.push(progress(*download, p));

    return kit::container(kit::row({description, controls(model_entry, active, installed, download)})
                              .spacing(12)
                              .align(Align::Center))
        .width(Fill)
        .padding(12)
        .style(ui::theme::list_card(active));
}

}  // namespace

// Zero gives a dash, so a download that has not received a byte reads "— / 2.0 GB". The unit is
// chosen before rounding: 1,500,000,000 gives "1.5 GB", but 999,999,999 is below 1 GB and gives
// "1000 MB". Small counts round down to nothing: 400,000 gives "0 MB".
std::string fmt_size(std::uint64_t bytes) {
    if (bytes == 0) return "—";
    const double gb = static_cast<double>(bytes) / 1'000'000'000.0;
    if (gb >= 1.0) return fmt::format("{:.1f} GB", gb);
    return fmt::format("{:.0f} MB", static_cast<double>(bytes) / 1'000'000.0);
}

// The button fills the width offered, so the caller has to bound it, as controls() does with 104.
El pill(const std::string& label, app::Message message, kit::ButtonStyleFn style) {
    return kit::button(sized(label, 12).width(Fill).align_x(Align::Center))
        .width(Fill)
        .padding({5, 8})
        .style(std::move(style))
        .on_press(std::move(message));
}

El body(const app::App& app, std::optional<std::uint64_t> ram) {
    const auto p = ui::theme::palette_of(app.theme_choice);
    kit::Column header;
    header.spacing(4);
    header.push(sized(platform::names::local("Pick a local model for AI features (to-do extraction). Everything "
                                             "runs on-device — nothing leaves your Mac."),
                      13)
                    .color(p.muted));
    header.push(
        sized(ram ? platform::names::local(fmt::format(
                        "Your Mac: {} RAM · the strongest models it can run are marked Recommended", fmt_size(*ram)))
                  : std::string("Fit badges estimate how each model suits typical RAM"),
              12)
            .color(p.soft));

    // Computed once for the page and passed to each card, since it depends on the memory and not
    // on the model.
    const std::set<std::string> recommended = ai::model::recommended_ids(ram);
    kit::Column list;
    list.spacing(8);
    std::optional<std::uint8_t> tier;
    for (const auto& model_entry : ai::model::catalog(app.model_hub)) {
        // A heading is added whenever the tier differs from that of the entry before, so the
        // catalogue has to be grouped by tier. Tiers 0, 0, 1 give headings before the first and
        // third cards; 0, 1, 0 would repeat the heading of tier 0.
        if (!tier || *tier != model_entry.ram_tier) {
            // tier is still empty at the first heading, which therefore gets no space above it;
            // later ones get 12. Setting tier must stay after this.
            list.push(kit::container(semibold(tier_heading(model_entry.ram_tier), 11).color(p.muted))
                          .padding({tier ? 12.0f : 0.0f, 4, 4, 4}));
            tier = model_entry.ram_tier;
        }
        list.push(card(app, model_entry, recommended, ram, p));
    }

    // Just the cards scroll; the header stays in place. The right padding of 12 leaves room for
    // the scrollbar, which is 10 wide.
    El models = kit::scrollable(kit::container(list).width(Fill).padding({0, 12, 8, 0}))
                    .width(Fill)
                    .height(Fill)
                    .scrollbar_width(10);
    return kit::column({header, kit::vertical_space(8), models}).spacing(4).width(Fill).height(Fill);
}

}  // namespace ai_models

namespace settings {

El info_row(const std::string& label, const std::string& value) {
    // Turns a colour function of the theme into a container style with that text colour, no
    // background and a default border. The function is kept and called with the theme when the
    // style runs.
    const auto colours = [](auto pick) {
        return [pick](const kit::Theme& t) { return kit::ContainerStyle{pick(t), std::nullopt, kit::Border{}}; };
    };
    // The fixed label width lines up the values of successive rows.
    El l = kit::container(sized(label, 13)).width(160).style(colours(ui::theme::muted));
    El v = kit::container(sized(value, 13)).style(colours(ui::theme::soft));
    return kit::row({l, v}).spacing(8).align(Align::Center);
}

El content(const app::App& app) {
    const auto p = ui::theme::palette_of(app.theme_choice);
    const bool general = app.settings_tab == SettingsTab::General;
    // The memory size is passed as an argument, so body() can be built for any machine or for an
    // unknown size.
    El page = general ? general_body(app, p) : ai_models::body(app, app.machine_ram);
    return kit::container(
               kit::column({semibold(general ? "General" : "AI Models", 20), kit::vertical_space(8), page}).spacing(4))
        .width(Fill)
        .height(Fill)
        .padding(16);
}

El view(const app::App& app) {
    const auto p = ui::theme::palette_of(app.theme_choice);
    kit::Column nav;
    nav.spacing(4);
    nav.push(semibold("Settings", 15).color(p.text));
    nav.push(kit::vertical_space(8));
    nav.push(tab_button(SettingsTab::General, app.settings_tab, p));
    nav.push(tab_button(SettingsTab::AiModels, app.settings_tab, p));
    // The column keeps its 184 while the page beside it fills the rest of the window.
    El column = kit::container(nav).width(184).height(Fill).padding(12).style(ui::theme::settings_nav);
    return kit::container(kit::row({column, content(app)}))
        .width(Fill)
        .height(Fill)
        .style(ui::theme::settings_body);
}

}  // namespace settings

}  // namespace ui
