// The to-do pane and the to-do editor drawn for real: counts, titles, due and overdue
// marks, the highlighted row, the editor's wording, and what presses send.

#include <gtest/gtest.h>

#include "kit/operation.h"
#include "ui/todo_edit.h"
#include "ui/todos.h"
#include "ui/support/views.h"

namespace {

using namespace view_test;
namespace m = app::message;

// Builds to-dos and drafts in an app state, draws the pane or the editor from it through a view
// harness, then reads back the drawn texts, fills and colours. Presses go to the drawing last
// shown, and the messages they cause are collected with take(). Nothing here applies those
// messages to the app, so a view changes only when a test edits the state and shows it again. Due
// dates are counted in whole days from the Tokyo midnight below.
constexpr std::int64_t kTodayTokyo = kNow - 11 * 3600;  // 00:00 of 2026-03-10 in Tokyo

// With from_mail set, the to-do is linked to the fixed thread id "th1"; otherwise the link stays
// unset.
core::types::Todo todo(std::string id, std::string title, bool done, std::optional<std::int64_t> due,
                       bool from_mail = false) {
    core::types::Todo t;
    t.id = std::move(id);
    t.title = std::move(title);
    t.done = done;
    t.due_date = due;
    if (from_mail) t.source_thread_id = core::types::ThreadId("th1");
    return t;
}

class TodoViews : public ::testing::Test {
protected:
    // Draws from the app as it is at the call, so a test sets its to-dos and selection first.
    kit_test::Drawing show_pane() {
        h.show(ui::todos::view(app));
        return h.drawing();
    }
    app::App app = make_app();
    ViewHarness h;
};

TEST_F(TodoViews, AnEmptyListShowsTheHint) {
    auto d = show_pane();
    EXPECT_TRUE(d.has("0 open · 0 done"));
    EXPECT_TRUE(d.has("No to-dos yet."));
    EXPECT_TRUE(d.has("Press c to add one, or t on a thread to make one from mail."));
}

TEST_F(TodoViews, TitlesDueDatesAndOverdueMarks) {
    const auto p = ui::theme::palette_of(app.theme_choice);
    // Titles are shown with their whitespace collapsed, and one with nothing but whitespace
    // becomes "(untitled)". The dates count from Mar 10: one day more gives Mar 11, nine days less
    // gives Mar 1.
    app.todos = {
        todo("a", "  Pay\n the   bill ", false, kTodayTokyo),     // due today: overdue from 00:00
        todo("b", "Book flights", false, kTodayTokyo + 86400, true),
        todo("c", " \t ", false, std::nullopt),
        todo("d", "Renew passport", true, kTodayTokyo - 9 * 86400),  // done: never overdue
    };
    app.todo_selection = 1;
    auto d = show_pane();
    EXPECT_TRUE(d.has("3 open · 1 done"));
    EXPECT_TRUE(d.has("Pay the bill"));
    EXPECT_TRUE(d.has("(untitled)"));
    auto overdue = d.find("Overdue · Mar 10");
    ASSERT_TRUE(overdue);
    // Both colours are compared as 8-bit channels, so tiny float differences from the conversion
    // don't matter.
    EXPECT_EQ(overdue->colour.rgba(), QColor::fromRgbF(p.star.r, p.star.g, p.star.b, p.star.a).rgba());
    EXPECT_TRUE(d.has("Due Mar 11"));
    auto done_due = d.find("Due Mar 1");
    ASSERT_TRUE(done_due);
    EXPECT_FALSE(d.has("Overdue · Mar 1"));

    h.click_text("Book flights");
    auto sent = h.take();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<m::TodoClicked>(sent[0]));
    // The message names the to-do by its id, not by its row number.
    EXPECT_EQ(std::get<m::TodoClicked>(sent[0]).id, "b");
}

TEST_F(TodoViews, TheEditorSaysWhatItEdits) {
    struct Case {
        const char* name;
        app::TodoDraft draft;
        const char* title;
        const char* button;
        bool linked;
    };
    app::TodoDraft suggested;
    suggested.title = "Follow up: Budget";
    suggested.source_thread_id = core::types::ThreadId("th1");
    app::TodoDraft edited;
    edited.id = "todo:1";
    edited.title = "Renew passport";
    edited.due = "2026-03-20";
    // The drafts differ in what they carry: the one with an id gets the wording for editing, the
    // one without gets the wording for adding, and only the one with a source thread shows the
    // link line.
    const Case cases[] = {
        {"a new to-do from a suggestion", suggested, "New to-do", "Add  ↵", true},
        {"an existing to-do", edited, "Edit to-do", "Save  ↵", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.todo_draft = c.draft;
        h.show(ui::todo_edit::view(app));
        auto d = h.drawing();
        EXPECT_TRUE(d.has(c.title));
        EXPECT_TRUE(d.has(c.button));
        EXPECT_EQ(d.has("Linked to a mail thread"), c.linked);
        h.click_text(c.button);
        // The submit message isn't handled here, so the editor is still shown and Cancel can be
        // pressed in the same drawing.
        h.click_text("Cancel");
        auto sent = h.take();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<m::TodoEditorSubmitted>(sent[0]));
        EXPECT_TRUE(std::holds_alternative<m::TodoEditorClosed>(sent[1]));
    }
    // The harness still shows the last case, the edited draft with its due date, so this check
    // relies on the order of the table.
    EXPECT_TRUE(h.drawing().has("2026-03-20"));
}

TEST_F(TodoViews, OnlyTheSelectedRowIsHighlightedAndTheBoxTicks) {
    const auto p = ui::theme::palette_of(app.theme_choice);
    app.todos = {todo("a", "Pay the bill", false, std::nullopt), todo("b", "Book flights", false, std::nullopt),
                 todo("c", "Renew passport", true, std::nullopt)};
    app.todo_selection = 1;
    auto d = show_pane();
    const auto highlight = p.accent.with_alpha(0.18f);
    std::vector<QRectF> lit;
    for (const auto& f : d.fills)
        if (same_colour(f.colour, highlight)) lit.push_back(f.rect);
    // Exactly one fill may have the highlight colour; the assertion also guards the use of lit[0]
    // below.
    ASSERT_EQ(lit.size(), 1u);
    EXPECT_TRUE(lit[0].contains(d.find("Book flights")->rect.center()));
    EXPECT_TRUE(same_colour(d.find("Renew passport")->colour, p.muted));
    EXPECT_TRUE(same_colour(d.find("Pay the bill")->colour, p.text));

    // The box is left of the row's title: pressing it ticks that to-do, not the row.
    const auto title = d.find("Pay the bill");
    h.click({static_cast<float>(title->rect.left()) - 30, static_cast<float>(title->rect.center().y())});
    auto sent = h.take();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<m::TodoToggled>(sent[0]));
    EXPECT_EQ(std::get<m::TodoToggled>(sent[0]).id, "a");
}

TEST_F(TodoViews, TheListScrollsToTheSelectionThroughItsId) {
    // A window 400 high is too short for the thirty rows, so the last one starts out of view.
    ViewHarness small({900, 400});
    for (int i = 0; i < 30; ++i) app.todos.push_back(todo("t" + std::to_string(i), "Task " + std::to_string(i), false, std::nullopt));
    app.todo_selection = 29;
    small.show(ui::todos::view(app));
    const auto hidden = small.drawing().find("Task 29");  // rows out of view aren't drawn
    EXPECT_TRUE(!hidden || hidden->rect.top() > 400);

    // What keep_todo_visible asks for at the last row.
    kit::Renderer r;
    small.ui.operate(*kit::detail::snap_operation(app.todo_scroll_id, {0, 1}), r);
    // The app hasn't changed since the first show: the scroll offset has to survive in the
    // harness's own ui, so the same harness must draw again.
    small.show(ui::todos::view(app));
    const auto last = small.drawing().find("Task 29");
    ASSERT_TRUE(last);
    EXPECT_LT(last->rect.bottom(), 400);
    const auto first = small.drawing().find("Task 0");
    // The first row has left at the top: it is either not drawn at all or ends above the window's
    // edge.
    EXPECT_TRUE(!first || first->rect.bottom() < 0);
}

}  // namespace
