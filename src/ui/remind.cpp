/*
 * Builds the snooze card from one constant table, a button per row. The card holds no state of its
 * own and takes no argument: a press sends the action with the row's digit, and the handler of
 * that action decides the rest.
 */
#include "ui/remind.h"

#include <array>
#include <string>

#include "kit/button.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/space.h"
#include "kit/text.h"
#include "ui/theme.h"

namespace ui::remind {

namespace {

using El = kit::Element<app::Message>;

struct Choice {
    std::uint8_t digit;
    const char* text;
};

// The digit is what a press sends and the text is just shown, so the wording must agree with the
// time remind_choice stands for. The size is fixed at 8: with fewer rows given, the rest would
// have digit 0 and a null text.
constexpr std::array<Choice, 8> kChoices{{
    {1, "In 1 hour"},
    {2, "In 3 hours"},
    {3, "This evening"},
    {4, "Tomorrow morning"},
    {5, "This weekend"},
    {6, "Next week"},
    {7, "In 2 weeks"},
    {8, "In 1 month"},
}};

// Takes a function of the theme instead of a colour, so the tint follows the theme in force when
// the style runs.
kit::ContainerStyle tinted(const kit::Theme& theme, kit::Color (*colour)(const kit::Theme&)) {
    kit::ContainerStyle s = kit::transparent_container(theme);
    s.text_color = colour(theme);
    return s;
}

// A click does what typing the digit does.
El choice_button(const Choice& c) {
    // std::to_string widens the uint8_t to int, so digit 1 reads "1" and is not taken as a
    // character code.
    auto digit = kit::container(kit::text(std::to_string(c.digit)).size(13).font(kit::Font::Monospace))
                     .width(24)
                     .style([](const kit::Theme& t) { return tinted(t, ui::theme::accent); });
    return kit::button(kit::row({digit, kit::text(c.text).size(14).line_height(1.3f)}).spacing(8))
        .width(kit::Fill)
        .padding(kit::Padding(4, 8))
        .on_press(app::Message(app::message::Action{app::command::Action::remind_choice(c.digit)}))
        .style(ui::theme::list_row(false));
}

}  // namespace

El view() {
    auto header = kit::row({kit::text("Remind me…").size(18).line_height(1.3f), kit::horizontal_space(kit::Fill),
                            kit::container(kit::text("Esc to cancel").size(12)).style([](const kit::Theme& t) {
                                return tinted(t, ui::theme::muted);
                            })})
                      .align(kit::Align::Center);
    kit::Column choices;
    choices.spacing(4);
    for (const auto& c : kChoices) choices.push(choice_button(c));
    return kit::container(kit::column({header, kit::vertical_space(12), choices}).spacing(4))
        .width(360)
        .padding(16)
        .style(ui::theme::overlay_card);
}

}  // namespace ui::remind
