/*
 * Runs the whole program inside the test process and drives it from outside, as a user would. Each
 * test calls start(), then pumps the event loop until the state exists and the inbox has rows,
 * because loading goes on after start() returns. Keys go to a window's QWidget, and the effect is
 * read back from app::App, the program's own state, or from the described node tree of a window.
 * Since an event may take effect only in a later turn of the loop, tests wait with pump_until
 * before they read a result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QAction>
#include <QImage>
#include <QMenuBar>
#include <QWidget>

#include "app/run.h"
#include "kit/describe.h"
#include "kit/testing.h"
#include "kit/host.h"
#include "shell/support/running.h"
#include "ui/support/qt_env.h"

namespace {

using shell_test::Running;
using shell_test::start;

// Nothing in this test may read the state before the first wait, but the window exists at once, so
// its title, size and icon are checked straight after start().
TEST(Program, BootsIntoTheSampleInboxAndMovesWithTheKeys) {
    auto r = start();
    ASSERT_EQ(r->application->windows().size(), 1u);
    QWidget* window = r->application->host().window(r->application->windows()[0]);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Ternik");
    EXPECT_EQ(window->size(), QSize(1200, 800));
    EXPECT_EQ(window->minimumSize(), QSize(800, 600));
    EXPECT_FALSE(window->windowIcon().isNull());

    // The null check must come first: the state is not there at the start, and the lambda runs
    // again on every turn until threads and labels have both arrived.
    ASSERT_TRUE(kit_test::pump_until([&] {
        return r->state && !r->state->threads.empty() && !r->state->labels.empty();
    }, 10000));
    app::App& a = *r->state;
    EXPECT_EQ(a.status, "Inbox · " + std::to_string(a.threads.size()));
    // The menu bar sits on the main window; its theme items act like the user's choice.
    auto* bar = window->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QAction* nord = nullptr;
    // findChildren searches the whole tree below the bar, so it also reaches actions that sit
    // inside the menus.
    for (QAction* act : bar->findChildren<QAction*>())
        if (act->text() == "Nord") nord = act;
    ASSERT_NE(nord, nullptr);
    nord->trigger();
    ASSERT_TRUE(kit_test::pump_until([&] { return a.theme_choice == ui::theme::ThemeChoice::Nord; }));
    EXPECT_TRUE(nord->isChecked());
    // The bar takes the theme's colours, not the platform's stock grey.
    kit_test::pump_for(50);
    // The bar is rendered to an image because only its pixels show which colour was really
    // painted. The sample lies four pixels from the right edge at half height, away from the menu
    // titles, which start at the left.
    const QImage bar_shot = bar->grab().toImage();
    const QColor bar_bg = bar_shot.pixelColor(bar_shot.width() - 4, bar_shot.height() / 2);
    const kit::Color want = a.theme(r->application->windows()[0]).palette().background;
    // Image channels have 8 bits while the theme's are floats, so an exact match is not expected.
    // 0.02 allows about 5 steps of 255.
    EXPECT_NEAR(bar_bg.redF(), want.r, 0.02);
    EXPECT_NEAR(bar_bg.greenF(), want.g, 0.02);
    EXPECT_NEAR(bar_bg.blueF(), want.b, 0.02);
    // Changing the theme must not move the highlight, and the key presses below count from this
    // row.
    EXPECT_EQ(a.selection, 0u);

    kit_test::key(window, Qt::Key_J, Qt::NoModifier, "j");
    kit_test::key(window, Qt::Key_J, Qt::NoModifier, "j");
    kit_test::key(window, Qt::Key_K, Qt::NoModifier, "k");
    // From row 0 the three keys lead to 1, 2 and back to 1.
    ASSERT_TRUE(kit_test::pump_until([&] { return a.selection == 1u; }));

    // Cmd-K is Ctrl-K here: the palette opens with every command.
    kit_test::key(window, Qt::Key_K, Qt::ControlModifier, QString(QChar(0x0b)));
    ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Palette; }));
    // The query is still empty, so nothing is filtered out. Adding or removing a palette command
    // changes this number.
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
    // Both forms of the window are needed: describe() takes the id, while key events go to the
    // widget.
    const auto id = r->application->windows()[0];
    QWidget* window = r->application->host().window(id);
    // The text is the control character a keyboard sends with Ctrl+K: K is the 11th letter, and 11
    // is 0x0b.
    kit_test::key(window, Qt::Key_K, Qt::ControlModifier, QString(QChar(0x0b)));
    ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Palette; }));

    // Tells whether the highlighted row lies wholly inside the list. It describes the window anew
    // on each call, so pump_until can repeat it until the scroll has caught up with the selection.
    auto highlighted_in_view = [&] {
        auto nodes = kit::testing::describe(*r->application, id);
        const kit::Described* list = nullptr;
        const kit::Described* row = nullptr;
        const std::string title(a.palette_matches[a.palette_selection].title);
        for (std::size_t i = 0; i < nodes.size() && !row; ++i) {
            // The nodes come as a flat sequence with a depth. Those after the list belong to it as
            // long as they are deeper: with the list at depth 3, the depths 4, 5, 4, 3 give three
            // inner nodes and then the end.
            if (nodes[i].kind != "scrollable" || nodes[i].id != a.palette_scroll_id) continue;
            list = &nodes[i];
            // The row's title among the list's own nodes (the same words show elsewhere).
            for (std::size_t j = i + 1; j < nodes.size() && nodes[j].depth > list->depth && !row; ++j)
                if (nodes[j].text == title) row = &nodes[j];
        }
        // A list or row that is not in the tree counts as not in view, so the caller goes on
        // waiting.
        if (!list || !row) return false;
        // Half a pixel of slack absorbs rounding in the layout. In a list from 100 to 400, a row
        // from 370 to 400.4 passes and one from 380 to 410 fails.
        return row->bounds.y >= list->bounds.y - 0.5f &&
               row->bounds.y + row->bounds.height <= list->bounds.y + list->bounds.height + 0.5f;
    };
    // The selection is awaited before the view is checked, otherwise the check could pass on the
    // row highlighted before the press.
    for (std::size_t i = 1; i <= 30; ++i) {
        kit_test::key(window, Qt::Key_Down);
        ASSERT_TRUE(kit_test::pump_until([&] { return a.palette_selection == i; }));
        EXPECT_TRUE(kit_test::pump_until(highlighted_in_view)) << "row " << i;
    }
    // The decrement happens in the test, so the body sees 29 first and 20 last: ten presses up
    // from row 30.
    for (std::size_t i = 30; i-- > 20;) {
        kit_test::key(window, Qt::Key_Up);
        ASSERT_TRUE(kit_test::pump_until([&] { return a.palette_selection == i; }));
        EXPECT_TRUE(kit_test::pump_until(highlighted_in_view)) << "row " << i;
    }

    for (char c : std::string("go to trash")) {
        // Qt's letter keys follow one another from Key_A, so 't' gives Key_A + 19, which is Key_T.
        // The space lies outside that run and needs its own code.
        const int k = c == ' ' ? int(Qt::Key_Space) : int(Qt::Key_A) + (c - 'a');
        kit_test::key(window, k, Qt::NoModifier, QString(QChar(c)));
    }
    ASSERT_TRUE(kit_test::pump_until([&] { return a.palette_query == "go to trash"; }));
    ASSERT_EQ(a.palette_matches.size(), 1u);
    // The highlight stood on row 20 before the typing. With one match left it has to be back on
    // row 0, or Enter would have no row to run.
    EXPECT_EQ(a.palette_selection, 0u);
    kit_test::key(window, Qt::Key_Return);
    ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Inbox; }));
    // Inbox is the view kind of the thread list for other labels too, so the label is what proves
    // the command ran.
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
    // The condition is never true, so this pumps for the full time and gives an unwanted send the
    // chance to change the status.
    kit_test::pump_until([] { return false; }, 100);
    EXPECT_EQ(a.status, listed);

    kit_test::key(window, Qt::Key_C, Qt::NoModifier, "c");
    ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Compose; }));
    kit_test::key(window, Qt::Key_X, Qt::NoModifier, "x");  // into To, which has the focus
    // Two Tabs are needed because one more stop lies between To and Subject.
    kit_test::key(window, Qt::Key_Tab);
    kit_test::key(window, Qt::Key_Tab);
    kit_test::key(window, Qt::Key_H, Qt::NoModifier, "h");  // into Subject
    ASSERT_TRUE(kit_test::pump_until([&] { return a.compose.to == "x" && a.compose.subject == "h"; }));
    kit_test::key(window, Qt::Key_Return, Qt::ControlModifier);
    // "x" is no valid address, so the complaint proves that the send was tried without a message
    // being queued.
    ASSERT_TRUE(kit_test::pump_until([&] { return a.status == "Not an email address: x"; }));
    EXPECT_EQ(a.view_kind, app::ViewKind::Compose);  // kept open to mend
    EXPECT_EQ(a.compose.subject, "h");               // and Enter did not break the line
}

// The platform's Quit key ends the program from either window, as closing the main
// window does.
TEST(Program, TheQuitKeyEndsTheProgramFromEitherWindow) {
    for (const bool from_settings : {false, true}) {
        SCOPED_TRACE(from_settings ? "settings window" : "main window");
        // Each pass needs a program of its own, as the one before has exited.
        auto r = start();
        ASSERT_TRUE(kit_test::pump_until([&] { return r->state && !r->state->threads.empty(); }, 10000));
        QWidget* window = r->application->host().window(r->application->windows()[0]);
        if (from_settings) {
            r->application->host().deliver(app::Message(app::message::MenuItem{"settings"}));
            ASSERT_TRUE(kit_test::pump_until([&] { return r->application->windows().size() == 2; }));
            // From here the key goes to the settings window. The main window is still open then,
            // so the exit cannot come from closing the last window.
            window = r->application->host().window(*r->state->settings_window);
        }
        kit_test::key(window, Qt::Key_Q, Qt::ControlModifier, QString(QChar(0x11)));
        EXPECT_TRUE(kit_test::pump_until([&] { return r->application->exited(); }));
    }
}

// Escape and Ctrl+W close the settings window, and only it: the main window keeps the
// sheet it shows.
TEST(Program, TheSettingsWindowClosesWithItsWindowKeys) {
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
    };
    const Case cases[] = {
        {"Escape", Qt::Key_Escape, Qt::NoModifier, {}},
        {"Ctrl+W", Qt::Key_W, Qt::ControlModifier, QString(QChar(0x17))},
    };
    auto r = start();
    ASSERT_TRUE(kit_test::pump_until([&] { return r->state && !r->state->threads.empty(); }, 10000));
    app::App& a = *r->state;
    QWidget* main = r->application->host().window(r->application->windows()[0]);
    // The help sheet is there to catch a stray key: Escape closes it when it reaches the main
    // window, which would change the view kind checked below.
    kit_test::key(main, Qt::Key_Question, Qt::ShiftModifier, "?");
    ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Help; }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        r->application->host().deliver(app::Message(app::message::MenuItem{"settings"}));
        // The state's window id and the application's window list are separate records, so both
        // are awaited, on opening and again on closing.
        ASSERT_TRUE(kit_test::pump_until([&] { return a.settings_window && r->application->windows().size() == 2; }));
        QWidget* settings = r->application->host().window(*a.settings_window);
        ASSERT_NE(settings, nullptr);
        kit_test::key(settings, c.key, c.mods, c.text);
        EXPECT_TRUE(kit_test::pump_until([&] { return !a.settings_window && r->application->windows().size() == 1; }));
        EXPECT_EQ(a.view_kind, app::ViewKind::Help);
        EXPECT_FALSE(r->application->exited());
    }
}

// Enter in the search card makes its results the list: they move and open with the
// keys, the reader goes back to them, and Escape there goes back to the Inbox.
TEST(Program, SearchResultsOpenInTheReader) {
    auto r = start();
    ASSERT_TRUE(kit_test::pump_until([&] { return r->state && !r->state->threads.empty(); }, 10000));
    app::App& a = *r->state;
    const std::size_t inbox = a.threads.size();
    QWidget* window = r->application->host().window(r->application->windows()[0]);
    kit_test::key(window, Qt::Key_Slash, Qt::NoModifier, "/");
    ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Search; }));
    kit_test::type(window, "draft");
    // Results replace the rows in a.threads while the query is typed, so a shorter list than the
    // inbox shows that the filter has been applied.
    ASSERT_TRUE(kit_test::pump_until([&] { return a.search_query == "draft" && a.threads.size() < inbox; }));
    kit_test::key(window, Qt::Key_Return);
    ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Inbox; }));
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    ASSERT_TRUE(kit_test::pump_until([&] { return a.status.rfind("Search · ", 0) == 0; }));
    const auto results = a.threads;
    // The steps below open row 1, so a single result would not do.
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(a.status, "Search · " + std::to_string(results.size()) + " result(s)");

    kit_test::key(window, Qt::Key_J, Qt::NoModifier, "j");
    ASSERT_TRUE(kit_test::pump_until([&] { return a.selection == 1u; }));
    kit_test::key(window, Qt::Key_Return);
    ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Reader && a.reader_thread; }));
    EXPECT_EQ(a.reader_thread->id, results[1].id);
    kit_test::pump_for(200);  // the load and the mark-read settle
    kit_test::key(window, Qt::Key_Escape);
    ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Inbox; }));
    // A late reload could still replace the rows after the view has changed, so the list is given
    // time before it is compared.
    kit_test::pump_for(200);
    ASSERT_EQ(a.threads.size(), results.size());
    EXPECT_EQ(a.threads[0].id, results[0].id);

    kit_test::key(window, Qt::Key_Escape);
    ASSERT_TRUE(kit_test::pump_until([&] { return a.threads.size() == inbox; }));
    EXPECT_EQ(a.search_query, "");
    EXPECT_EQ(a.status.rfind("Inbox · ", 0), 0u) << a.status;
}

// Two Escapes close the compose form with the focus in To, whatever came before: a
// resize, the help sheet. The next key is a command again, not a letter in To.
TEST(Program, EscapeLeavesTheComposeFormAfterAResizeOrTheHelpSheet) {
    // before_compose decides whether the step runs ahead of opening the form or while it is open
    // with a letter already in To.
    struct Case {
        const char* what;
        bool before_compose;
        std::function<void(QWidget*, app::App&)> step;
    };
    const std::vector<Case> cases{
        {"nothing", false, [](QWidget*, app::App&) {}},
        {"a resize", false, [](QWidget* w, app::App&) { w->resize(800, 600); }},
        {"the help sheet", true,
         [](QWidget* w, app::App& a) {
             kit_test::key(w, Qt::Key_Question, Qt::ShiftModifier, "?");
             // A failed ASSERT returns only from this lambda: the failure is recorded, but the
             // case that called it runs on.
             ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Help; }));
             kit_test::key(w, Qt::Key_Escape);
             ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Inbox; }));
         }},
    };
    auto r = start();
    ASSERT_TRUE(kit_test::pump_until([&] { return r->state && !r->state->threads.empty(); }, 10000));
    app::App& a = *r->state;
    QWidget* window = r->application->host().window(r->application->windows()[0]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before_compose) c.step(window, a);
        kit_test::key(window, Qt::Key_C, Qt::NoModifier, "c");
        ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Compose; }));
        kit_test::key(window, Qt::Key_X, Qt::NoModifier, "x");
        // The letter arriving in To proves that the field has the focus, which is the situation
        // the two Escapes must cope with.
        ASSERT_TRUE(kit_test::pump_until([&] { return a.compose.to == "x"; }));
        if (!c.before_compose) c.step(window, a);
        kit_test::pump_for(50);
        ASSERT_EQ(a.view_kind, app::ViewKind::Compose);
        kit_test::key(window, Qt::Key_Escape);
        kit_test::key(window, Qt::Key_Escape);
        ASSERT_TRUE(kit_test::pump_until([&] { return a.view_kind == app::ViewKind::Inbox; }));
        EXPECT_EQ(a.compose.to, "");
        // If the focus had stayed in To, this letter would land there. There is no change to wait
        // for, so the loop is pumped for a fixed time before To is read.
        kit_test::key(window, Qt::Key_J, Qt::NoModifier, "j");
        kit_test::pump_for(50);
        EXPECT_EQ(a.compose.to, "");
        // All cases share one program, so the size is put back, or the case after the resize would
        // start in the small window.
        window->resize(1200, 800);
        kit_test::pump_for(50);
    }
}
