// The multi-line editor in a real window: its actions applied to the content by
// update, the key-binding hook, caret movement, selection and the clipboard.

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <variant>

#include "kit/host.h"
#include "kit/operation.h"
#include "kit/text_editor.h"
#include "ui/support/qt_env.h"

namespace {

using namespace kit;
using kit_test::key;
using kit_test::pump_until;
using kit_test::type;

using Msg = std::variant<editor::Action, std::string>;

// The state of the test program: the edited text, the strings sent by the key-binding hook, and
// the id of the window.
struct Form {
    editor::Content body;
    std::vector<std::string> log;
    std::optional<WindowId> window;
};

// Points to the state inside the running application. update sets it on each message, so it is
// null before the first one. It may be used only while that application lives and after it has
// handled a message.
Form* g_form = nullptr;
// The view and the focus task must name the same id, otherwise the focus would not find the
// editor.
const WidgetId kEditor = WidgetId::unique();

std::unique_ptr<Application> start_editor() {
    Program<Form, Msg> p;
    p.boot = [] {
        std::pair<Form, Task<Msg>> out;
        window::Settings ws;
        ws.size = {400, 240};
        // The id is known at once, while the window itself is opened by the task. The task is
        // batched with one that focuses the editor, so tests can type without clicking first.
        auto [id, task] = window::open<Msg>(ws);
        out.first.window = id;
        out.second = Task<Msg>::batch({task, focus<Msg>(kEditor)});
        return out;
    };
    p.update = [](Form& f, Msg m) {
        g_form = &f;
        // Editor actions change the text only through this perform() call. Anything else is a
        // string from the hook and goes to the log.
        if (auto* a = std::get_if<editor::Action>(&m))
            f.body.perform(*a);
        else
            f.log.push_back(std::get<std::string>(m));
        return Task<Msg>();
    };
    p.view = [](const Form& f, WindowId) -> Element<Msg> {
        return text_editor(f.body)
            .id(kEditor)
            .placeholder("Write your message…")
            .size(14)
            .line_height(1.3f)
            .height(200)
            .padding(8)
            .on_action([](editor::Action a) { return Msg(std::move(a)); })
            .key_binding([](const editor::KeyPress& k) {
                // A custom binding takes the place of the editor's own handling, so these keys
                // leave the text alone. Enter without the command modifier falls through to
                // standard(), which breaks the line.
                if (k.key.is(Named::Enter) && k.modifiers.command()) return editor::Binding<Msg>::custom(Msg("send"));
                if (k.key.is(Named::Escape)) return editor::Binding<Msg>::custom(Msg("discard"));
                return editor::Binding<Msg>::standard();
            });
    };
    auto app = make_application(std::move(p));
    app->start();
    return app;
}

TEST(TextEditor, EnterBreaksTheLineCommandEnterAndEscapeGoThroughTheHook) {
    auto app = start_editor();
    QWidget* c = app->host().window(app->windows().front());
    type(c, "Hi");
    // The Return key carries "\r" as its text, yet the content must hold "\n".
    key(c, Qt::Key_Return, Qt::NoModifier, "\r");
    type(c, "there");
    ASSERT_NE(g_form, nullptr);
    EXPECT_EQ(g_form->body.text(), "Hi\nthere");
    key(c, Qt::Key_Return, Qt::ControlModifier, "\r");
    key(c, Qt::Key_Escape);
    EXPECT_EQ(g_form->log, (std::vector<std::string>{"send", "discard"}));
    EXPECT_EQ(g_form->body.text(), "Hi\nthere");  // neither key edited the text
}

TEST(TextEditor, CaretSelectionAndClipboard) {
    auto app = start_editor();
    QWidget* c = app->host().window(app->windows().front());
    type(c, "one two");
    // The caret is at the end of "one two", so one word to the left selects "two".
    key(c, Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);  // select "two"
    // With Control held, a letter key carries a control character whose code is the letter's place
    // in the alphabet: C is 3, V is 0x16 or 22. None of them may end up in the text.
    key(c, Qt::Key_C, Qt::ControlModifier, QString(QChar(3)));
    // Home drops the selection and goes to the start, so the paste and the space put "two " in
    // front of "one two".
    key(c, Qt::Key_Home);
    key(c, Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16)));
    type(c, " ");
    EXPECT_EQ(g_form->body.text(), "two one two");
    key(c, Qt::Key_A, Qt::ControlModifier, QString(QChar(1)));
    key(c, Qt::Key_X, Qt::ControlModifier, QString(QChar(0x18)));
    EXPECT_TRUE(g_form->body.is_empty());
    // The cut has replaced the earlier "two" on the clipboard, so this paste brings the whole line
    // back.
    key(c, Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16)));
    EXPECT_EQ(g_form->body.text(), "two one two");
    key(c, Qt::Key_Up);
    key(c, Qt::Key_Backspace);  // at the start: nothing to delete before the caret
    EXPECT_EQ(g_form->body.cursor().first, 0);
}

// Where a text of the editor's font ends, from its left edge (padding 8).
float x_after(const std::string& s) { return 8 + kit_test::text_width(s, 14); }

TEST(TextEditor, DoubleClickSelectsAWordTripleClickItsLineShiftClickExtends) {
    struct Case {
        const char* name;
        int presses;
        std::string after;
        Qt::KeyboardModifiers mods = Qt::NoModifier;
    };
    // The typed "X" makes the selection visible: it replaces what was selected, or is inserted at
    // the caret. The triple click leaves the line break, so "four" stays on its own line.
    const Case cases[] = {
        {"word", 2, "one X three\nfour"},
        {"line without its break", 3, "X\nfour"},
        {"single click places the caret", 1, "one tXwo three\nfour"},
        {"shift click selects from the caret", 1, "one tX", Qt::ShiftModifier},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // A new application for each case, so no text, caret or click count carries over.
        auto app = start_editor();
        QWidget* c = app->host().window(app->windows().front());
        type(c, "one two three");
        key(c, Qt::Key_Return, Qt::NoModifier, "\r");
        type(c, "four");
        // The point lies after "one t", inside "two", and 9 px below the padding, about half of
        // the 18.2-px line, so it hits the first line. The caret is still behind "four", which is
        // why the shift click selects from there back to "one t" and the result is just "one tX".
        kit_test::clicks(c, {x_after("one t"), 8 + 9}, t.presses, 0, t.mods);
        type(c, "X");
        EXPECT_EQ(g_form->body.text(), t.after);
    }
}

TEST(TextEditor, TellsTheInputMethodWhereTheCaretIs) {
    auto app = start_editor();
    QWidget* c = app->host().window(app->windows().front());
    type(c, "ab");
    auto first = kit_test::ask_input_method(c);
    EXPECT_TRUE(first.enabled);
    EXPECT_NEAR(first.caret.x(), x_after("ab"), 1.5);
    EXPECT_NEAR(first.caret.top(), 8, 1.5);
    key(c, Qt::Key_Return, Qt::NoModifier, "\r");
    auto second = kit_test::ask_input_method(c);
    EXPECT_NEAR(second.caret.x(), 8, 1.5);
    // Size 14 times line height 1.3 gives a step of 18.2 px.
    EXPECT_NEAR(second.caret.top() - first.caret.top(), 14 * 1.3, 1.5);  // one line down
    key(c, Qt::Key_Escape);  // the hook takes Escape: the editor keeps the focus
    EXPECT_TRUE(kit_test::ask_input_method(c).enabled);
}

TEST(TextEditor, ContentReadsItsWholeText) {
    editor::Content c("first\nsecond");
    EXPECT_EQ(c.text(), "first\nsecond");
    c.perform(editor::Move{editor::Motion::DocumentStart});
    // End stops before the line break, so the selection is "first" and the insert that follows
    // replaces exactly that.
    c.perform(editor::Select{editor::Motion::End});
    EXPECT_EQ(c.selection(), "first");
    c.perform(editor::Insert{"1st"});
    EXPECT_EQ(c.text(), "1st\nsecond");
    // A copy has its own text. It also keeps the caret after "1st", so Enter there adds an empty
    // line to the copy and nothing to c.
    editor::Content copy = c;
    copy.perform(editor::Enter{});
    EXPECT_EQ(c.text(), "1st\nsecond");
    EXPECT_EQ(copy.text(), "1st\n\nsecond");
}

}  // namespace
