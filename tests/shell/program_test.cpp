#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QMenuBar>
#include <QWidget>

#include "app/run.h"
#include "kit/describe.h"
#include "kit/testing.h"
#include "kit/host.h"
#include "ui/support/qt_env.h"

namespace {

// The program as it runs, with a window into its state for the checks.
struct Running {
    std::unique_ptr<kit::Application> application;
    app::App* state = nullptr;
    std::vector<std::string> seen;  // names of the messages update received
};

std::unique_ptr<Running> start() {
    auto r = std::make_unique<Running>();
    app::Settings settings;
    settings.clock = [] { return std::int64_t{1'800'000'000}; };
    auto program = app::program(settings);
    auto update = program.update;
    Running* raw = r.get();
    program.update = [update, raw](app::App& state, app::Message m) {
        raw->state = &state;
        raw->seen.emplace_back(app::message::name(m));
        return update(state, std::move(m));
    };
    r->application = kit::make_application(std::move(program));
    r->application->start();
    return r;
}

TEST(Program, BootsIntoTheSampleInboxAndMovesWithTheKeys) {
    auto r = start();
    ASSERT_EQ(r->application->windows().size(), 1u);
    QWidget* window = r->application->host().window(r->application->windows()[0]);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Ternik");
    EXPECT_EQ(window->size(), QSize(1200, 800));
    EXPECT_EQ(window->minimumSize(), QSize(800, 600));
    EXPECT_FALSE(window->windowIcon().isNull());

    ASSERT_TRUE(kit_test::pump_until([&] {
        return r->state && !r->state->threads.empty() && !r->state->labels.empty();
    }, 10000));
    app::App& a = *r->state;
    EXPECT_EQ(a.status, "Inbox · " + std::to_string(a.threads.size()));
    // The menu bar sits on the main window; its theme items act like the user's choice.
    auto* bar = window->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QAction* nord = nullptr;
    for (QAction* act : bar->findChildren<QAction*>())
        if (act->text() == "Nord") nord = act;
    ASSERT_NE(nord, nullptr);
    nord->trigger();
    ASSERT_TRUE(kit_test::pump_until([&] { return a.theme_choice == ui::theme::ThemeChoice::Nord; }));
    EXPECT_TRUE(nord->isChecked());
    EXPECT_EQ(a.selection, 0u);

    kit_test::key(window, Qt::Key_J, Qt::NoModifier, "j");
    kit_test::key(window, Qt::Key_J, Qt::NoModifier, "j");
    kit_test::key(window, Qt::Key_K, Qt::NoModifier, "k");
    ASSERT_TRUE(kit_test::pump_until([&] { return a.selection == 1u; }));

    // Cmd-K is Ctrl-K here: the palette opens with every command.
    kit_test::key(window, Qt::Key_K, Qt::ControlModifier, QString(QChar(0x0b)));
    ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Palette; }));
    EXPECT_EQ(a.palette_matches.size(), 37u);
    // One Escape closes it, although the focus is in its input.
    kit_test::key(window, Qt::Key_Escape);
    ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Inbox; }));

    // Closing the main window ends the program.
    window->close();
    ASSERT_TRUE(kit_test::pump_until([&] { return r->application->exited(); }));
}

}  // namespace

// The palette in the running program: the arrow keys keep the highlighted row inside
// the scrolling list, typing filters it, Enter runs the highlighted command.
TEST(Program, ThePaletteKeepsItsHighlightInViewAndRunsIt) {
    auto r = start();
    ASSERT_TRUE(kit_test::pump_until([&] { return r->state && !r->state->threads.empty(); }, 10000));
    app::App& a = *r->state;
    const auto id = r->application->windows()[0];
    QWidget* window = r->application->host().window(id);
    kit_test::key(window, Qt::Key_K, Qt::ControlModifier, QString(QChar(0x0b)));
    ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Palette; }));

    auto highlighted_in_view = [&] {
        auto nodes = kit::testing::describe(*r->application, id);
        const kit::Described* list = nullptr;
        const kit::Described* row = nullptr;
        const std::string title(a.palette_matches[a.palette_selection].title);
        for (std::size_t i = 0; i < nodes.size() && !row; ++i) {
            if (nodes[i].kind != "scrollable" || nodes[i].id != a.palette_scroll_id) continue;
            list = &nodes[i];
            // The row's title among the list's own nodes (the same words show elsewhere).
            for (std::size_t j = i + 1; j < nodes.size() && nodes[j].depth > list->depth && !row; ++j)
                if (nodes[j].text == title) row = &nodes[j];
        }
        if (!list || !row) return false;
        return row->bounds.y >= list->bounds.y - 0.5f &&
               row->bounds.y + row->bounds.height <= list->bounds.y + list->bounds.height + 0.5f;
    };
    for (std::size_t i = 1; i <= 30; ++i) {
        kit_test::key(window, Qt::Key_Down);
        ASSERT_TRUE(kit_test::pump_until([&] { return a.palette_selection == i; }));
        EXPECT_TRUE(kit_test::pump_until(highlighted_in_view)) << "row " << i;
    }
    for (std::size_t i = 30; i-- > 20;) {
        kit_test::key(window, Qt::Key_Up);
        ASSERT_TRUE(kit_test::pump_until([&] { return a.palette_selection == i; }));
        EXPECT_TRUE(kit_test::pump_until(highlighted_in_view)) << "row " << i;
    }

    for (char c : std::string("go to trash")) {
        const int k = c == ' ' ? int(Qt::Key_Space) : int(Qt::Key_A) + (c - 'a');
        kit_test::key(window, k, Qt::NoModifier, QString(QChar(c)));
    }
    ASSERT_TRUE(kit_test::pump_until([&] { return a.palette_query == "go to trash"; }));
    ASSERT_EQ(a.palette_matches.size(), 1u);
    EXPECT_EQ(a.palette_selection, 0u);
    kit_test::key(window, Qt::Key_Return);
    ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Inbox; }));
    EXPECT_EQ(a.current_label, core::types::LabelId("TRASH"));
    EXPECT_TRUE(a.palette_query.empty());
}

// Cmd+Enter sends the compose form from any of its fields, and does nothing without a
// form on screen.
TEST(Program, CommandEnterSendsTheFormFromAnyField) {
    auto r = start();
    ASSERT_TRUE(kit_test::pump_until([&] { return r->state && !r->state->threads.empty(); }, 10000));
    app::App& a = *r->state;
    QWidget* window = r->application->host().window(r->application->windows()[0]);
    const std::string listed = a.status;
    kit_test::key(window, Qt::Key_Return, Qt::ControlModifier);
    kit_test::pump_until([] { return false; }, 100);
    EXPECT_EQ(a.status, listed);

    kit_test::key(window, Qt::Key_C, Qt::NoModifier, "c");
    ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Compose; }));
    kit_test::key(window, Qt::Key_X, Qt::NoModifier, "x");  // into To, which has the focus
    kit_test::key(window, Qt::Key_Tab);
    kit_test::key(window, Qt::Key_Tab);
    kit_test::key(window, Qt::Key_H, Qt::NoModifier, "h");  // into Subject
    ASSERT_TRUE(kit_test::pump_until([&] { return a.compose.to == "x" && a.compose.subject == "h"; }));
    kit_test::key(window, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(kit_test::pump_until([&] { return a.status == "Not an email address: x"; }));
    EXPECT_EQ(a.view_kind, app::ViewKind::Compose);  // kept open to mend
    EXPECT_EQ(a.compose.subject, "h");               // and Enter did not break the line
}
