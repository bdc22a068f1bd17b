#include "ui/help.h"

#include "kit/container.h"
#include "kit/flex.h"
#include "kit/space.h"
#include "kit/text.h"
#include "ui/theme.h"

namespace ui::help {

namespace {

using kit::Align;
using kit::Fill;
using El = kit::Element<app::Message>;

kit::Text sized(std::string_view s, float px) { return kit::text(std::string(s)).size(px).line_height(1.3f); }

// A text in a colour the window's theme decides.
El tinted(kit::Text t, kit::Color (*colour)(const kit::Theme&)) {
    return kit::container(std::move(t)).style([colour](const kit::Theme& theme) {
        return kit::ContainerStyle{colour(theme), std::nullopt, kit::Border{}};
    });
}

}  // namespace

const std::vector<Section>& left_sections() {
    static const std::vector<Section> sections{
        {"Navigation",
         {{"j / ↓", "Next thread"},
          {"k / ↑", "Previous thread"},
          {"Enter / o", "Open thread"},
          {"u / Esc", "Back to list"},
          {"[", "Open previous (stay reading)"},
          {"]", "Open next (stay reading)"}}},
        {"Triage",
         {{"e", "Archive"},
          {"# / Del", "Trash"},
          {"h", "Remind me (snooze)"},
          {"n", "Dismiss"},
          {"b", "Block sender"},
          {"s", "Star / unstar"},
          {"Shift+U", "Mark as unread"},
          {"Shift+I", "Mark as read"}}},
        {"Compose",
         {{"c", "Compose new"},
          {"r", "Reply (then dismiss)"},
          {"Shift+R", "Reply all"},
          {"f", "Forward"},
          {"⌘↵", "Send"}}},
    };
    return sections;
}

const std::vector<Section>& right_sections() {
    static const std::vector<Section> sections{
        {"To Do",
         {{"t", "Make to-do from thread (AI)"},
          {"g y", "Go to to-do list"},
          {"x / Space", "Toggle done"},
          {"Enter", "Edit to-do"},
          {"c", "New to-do"},
          {"# / Del", "Delete to-do"}}},
        {"Go to",
         {{"g i", "Inbox"},
          {"g s", "Starred"},
          {"g t", "Sent"},
          {"g d", "Drafts"},
          {"g a", "All mail"},
          {"g #", "Trash"}}},
        {"App",
         {{"⌘K", "Command palette"},
          {"/", "Search mail"},
          {"⌘Z", "Undo last action"},
          {"?", "Toggle this help"},
          {"⌘K …", "Blocked senders"}}},
    };
    return sections;
}

El section_column(const std::vector<Section>& sections) {
    kit::Column col;
    col.spacing(12).width(280);
    for (const auto& section : sections) {
        kit::Column block;
        block.spacing(4).width(Fill);
        block.push(tinted(sized(section.title, 13), ui::theme::accent));
        for (const auto& row : section.rows) {
            El keys = kit::container(sized(row.keys, 13).font(kit::Font::Monospace)).width(96);
            El what = kit::container(sized(row.description, 13).wrapping(kit::Wrapping::Word).width(Fill))
                          .width(Fill)
                          .style([](const kit::Theme& t) {
                              return kit::ContainerStyle{ui::theme::muted(t), std::nullopt, kit::Border{}};
                          });
            block.push(kit::row({keys, what}).spacing(8).width(Fill));
        }
        col.push(block);
    }
    return col;
}

El view() {
    El header = kit::row({sized("Keyboard shortcuts", 18), kit::horizontal_space(Fill),
                          tinted(sized("? or Esc to close", 12), ui::theme::muted)})
                    .spacing(0)
                    .align(Align::Center);
    El body = kit::row({section_column(left_sections()), kit::horizontal_space(16), section_column(right_sections())})
                  .spacing(16);
    return kit::container(kit::column({header, kit::vertical_space(12), body}).spacing(4))
        .width(640)
        .padding(16)
        .style(ui::theme::overlay_card);
}

}  // namespace ui::help
