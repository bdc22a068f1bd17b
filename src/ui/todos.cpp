#include "ui/todos.h"

#include <algorithm>
#include <sstream>

#include <date/date.h>
#include <fmt/format.h>

#include "app/todos.h"
#include "ui/icon.h"
#include "kit/button.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/scrollable.h"
#include "kit/space.h"
#include "kit/text.h"
#include "ui/theme.h"

namespace ui::todos {

namespace {

using El = kit::Element<app::Message>;
using kit::Align;
using kit::Fill;
using ui::icon::Icon;
namespace m = app::message;

kit::Text sized(std::string s, float px) { return kit::text(std::move(s)).size(px); }

// The title on one line: its words joined by single blanks.
std::string one_line(const std::string& title) {
    // Extraction splits at any whitespace, so line breaks and tabs go too: "  Buy\n milk " becomes
    // "Buy milk". A title that is empty or all blanks yields no word and gets the placeholder.
    std::istringstream in(title);
    std::string word, out;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out.empty() ? "(untitled)" : out;
}

El row_of(const core::types::Todo& t, bool selected, std::int64_t now, const date::time_zone* local,
          const ui::theme::Palette& p) {
    const auto box = ui::icon::icon(t.done ? Icon::SquareCheck : Icon::Square, 18, t.done ? p.muted : p.soft);
    // The checkbox is a button of its own beside the body, so ticking and clicking a row send
    // different messages. Its style is fixed to unselected, which keeps the selection fill on the
    // body alone.
    auto check = kit::button(kit::container(box).padding(2))
                     .padding(4)
                     .style(ui::theme::list_row(false))
                     .on_press(app::Message(m::TodoToggled{t.id}));
    kit::Row content;
    content.spacing(8).align(Align::Center);
    content.push(sized(one_line(t.title), 14).line_height(1.3f).color(t.done ? p.muted : p.text));
    if (t.due_date) {
        // Compares instants, not days, and strictly: with a due date of 1000 the row says "Due" at
        // 1000 and "Overdue" at 1001. A finished to-do is not marked overdue, however old its
        // date.
        const bool overdue = !t.done && *t.due_date < now;
        const std::string day = short_date(*t.due_date, local);
        content.push(overdue ? sized(fmt::format("Overdue · {}", day), 12).color(p.star)
                             : sized(fmt::format("Due {}", day), 12).color(p.muted));
    }
    if (t.source_thread_id) content.push(ui::icon::icon(Icon::Inbox, 13, p.muted));
    auto body = kit::button(content)
                    .padding({6, 8})
                    .width(Fill)
                    .style(ui::theme::list_row(selected))
                    .on_press(app::Message(m::TodoClicked{t.id}));
    kit::Row outer;
    outer.spacing(4).align(Align::Center);
    outer.push(check);
    outer.push(body);
    return outer;
}

}  // namespace

std::string short_date(std::int64_t instant, const date::time_zone* local) {
    const auto day = app::todos::local_date(instant, local);
    // An instant outside the representable range has no date, so this test must come before the
    // dereferences below.
    if (!day) return {};
    // The day goes through `unsigned` to avoid a leading zero: "Mar 3", not "Mar 03".
    return fmt::format("{} {}", date::format("%b", *day), static_cast<unsigned>(day->day()));
}

kit::Element<app::Message> view(const app::App& app) {
    const auto p = ui::theme::palette_of(app.theme_choice);
    const auto open = std::count_if(app.todos.begin(), app.todos.end(), [](const auto& t) { return !t.done; });
    // The size is made signed before subtracting, to match the signed count: 5 to-dos with 2 open
    // leave 3 done.
    const auto done = static_cast<long>(app.todos.size()) - open;

    kit::Row header;
    header.spacing(8).align(Align::Center);
    header.push(sized("To Do", 22).color(p.text));
    header.push(kit::horizontal_space(12));
    header.push(sized(fmt::format("{} open · {} done", open, done), 13).color(p.muted));
    header.push(kit::horizontal_space(Fill));
    header.push(sized("c  New", 12).color(p.soft));

    kit::Column page;
    page.push(header);
    page.push(kit::vertical_space(12));
    if (app.todos.empty()) {
        auto empty =
            kit::column({sized("No to-dos yet.", 15).color(p.muted), kit::vertical_space(4),
                         sized("Press c to add one, or t on a thread to make one from mail.", 13).color(p.muted)});
        empty.align(Align::Center);
        page.push(kit::container(empty).width(Fill).height(Fill).center());
    } else {
        const std::int64_t now = app.now();
        const date::time_zone* local = app.settings.local_tz();
        kit::Column rows;
        rows.spacing(4);
        for (std::size_t i = 0; i < app.todos.size(); ++i)
            rows.push(row_of(app.todos[i], i == app.todo_selection, now, local, p));
        // Only the rows scroll; the header was pushed to the page itself and stays in view.
        page.push(kit::scrollable(rows).id(app.todo_scroll_id).scrollbar_width(10).height(Fill));
    }
    page.padding(24).width(Fill).max_width(800).height(Fill);
    return kit::container(page).width(Fill).height(Fill).style(ui::theme::pane);
}

}  // namespace ui::todos
