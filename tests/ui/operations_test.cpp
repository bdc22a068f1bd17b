// Widget operations after the next layout, lazy elements, and the menu bar's check
// marks and activations reaching the application as messages.

#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>
#include <QMenuBar>
#include <thread>

#include "platform/runtime.h"
#include "ui/hideable.h"
#include "kit/flex.h"
#include "kit/lazy.h"
#include "kit/menu_bar.h"
#include "kit/operation.h"
#include "kit/scrollable.h"
#include "kit/space.h"
#include "kit/text_input.h"
#include "ui/support/qt_env.h"
#include "ui/support/app_fixture.h"

namespace {

using namespace kit;
using kit_test::Msg;
using kit_test::pump_until;
using kit_test::Script;
using kit_test::World;

// Shared by update and view: the focus task names this id before an input carrying it is in the
// tree.
const WidgetId kLateInput = WidgetId::unique();

TEST(Operations, FocusReachesAnInputMountedByTheSameUpdate) {
    World* w = nullptr;
    Script s;
    s.boot = [](World& world) { return kit_test::open_window(world); };
    // The input does not exist yet when this task is returned. The focus must therefore be applied
    // after the view has been rebuilt and laid out, or it would find no target.
    s.update = [](World&, const Msg& m) { return m == "key /" ? focus<Msg>(kLateInput) : Task<Msg>(); };
    s.view = [](const World& world, WindowId) -> Element<Msg> {
        // Whether the input is shown is worked out from the recorded messages, so the "key /" that
        // asks for the focus is also what mounts the input.
        bool open = std::find(world.got.begin(), world.got.end(), "key /") != world.got.end();
        if (!open) return text("no input yet");
        return text_input("Search mail…", "").id(kLateInput).on_input([](std::string t) { return "text:" + t; });
    };
    s.subscription = [](const World&) {
        return Subscription<Msg>::keyboard([](const Key& k, const Modifiers&) -> std::optional<Msg> {
            // text() gives null for a key that carries no text; such keys yield nullopt and send
            // no message.
            if (auto* t = k.text()) return "key " + *t;
            return std::nullopt;
        });
    };
    auto app = kit_test::start(s, w);
    QWidget* c = app->host().window(*w->window);
    kit_test::key(c, Qt::Key_Slash, Qt::NoModifier, "/");
    ASSERT_TRUE(pump_until([&] { return w->got.size() >= 1; }));
    // With the focus in the input, q comes back as "text:q". Had the focus missed, the
    // subscription would have reported "key q" instead.
    kit_test::key(c, Qt::Key_Q, Qt::NoModifier, "q");
    ASSERT_TRUE(pump_until([&] { return w->got.size() >= 2; }));
    EXPECT_EQ(w->got, (std::vector<Msg>{"key /", "text:q"}));
}

// A 1000 px list in a 100 px scrollable, inside a hide-in-place wrapper.
AnyElement hidden_list(WidgetId id, bool visible) {
    // 50 rows of 20 px make 1000 px, so in the 100 px window the offset can go up to 900, well
    // beyond the 300 and 310 used by the test.
    Column rows;
    for (int i = 0; i < 50; ++i) rows.push(space(Fill, 20));
    // The cast drops any fraction, so an offset of 120 reads "scroll:120".
    Element<Msg> list = scrollable(rows).id(id).height(100).on_scroll(
        [](const Viewport& v) { return "scroll:" + std::to_string(static_cast<int>(v.absolute.y)); });
    return ui::hideable::Hideable<Msg>(list, visible);
}

TEST(Operations, ScrollOffsetSurvivesHideAndShowAndOperationsReachHiddenContent) {
    kit_test::Harness h({200, 100});
    const WidgetId id = WidgetId::unique();
    h.show(hidden_list(id, true));
    // Puts the pointer over the list before the wheel turns.
    h.move({50, 50});
    // A negative y scrolls down: 0 becomes 120.
    h.send(event::WheelScrolled{{0, -120}});
    h.show(hidden_list(id, false));
    auto to = detail::scroll_operation(id, {0, 300});  // while hidden
    Renderer r;
    h.ui.operate(*to, r);
    h.show(hidden_list(id, true));
    h.send(event::WheelScrolled{{0, -10}});
    // The second wheel step starts from the 300 set while hidden, 300 + 10 = 310, so the operation
    // did reach the hidden list and its offset outlived the change back to visible. There is no
    // "scroll:300" because the operation itself sends no message.
    EXPECT_EQ(h.texts(), (std::vector<std::string>{"scroll:120", "scroll:310"}));
}

TEST(Lazy, RebuildsOnlyWhenTheHashChanges) {
    int builds = 0;
    auto view = [&](std::uint64_t hash) {
        // The column and the lazy element are made anew for each show; only the inner builder,
        // which does the counting, is skipped while the hash stays the same.
        return column({lazy(hash, [&builds] {
            ++builds;
            return space(10, 10);
        })});
    };
    kit_test::Harness h;
    h.show(view(1));
    h.show(view(1));
    h.show(view(1));
    EXPECT_EQ(builds, 1);
    h.show(view(2));
    EXPECT_EQ(builds, 2);
}

// Counts how often it is laid out.
class Counted final : public Widget {
public:
    // Keeps a reference, so the counter must outlive the widget and whatever tree holds it.
    explicit Counted(int& layouts) : layouts_(layouts) {}
    Lengths size() const override { return {Length::fixed(10), Length::fixed(10)}; }
    // layout is const, but layouts_ is a reference, so the int it refers to can still be raised.
    Node layout(Tree&, Renderer&, const Limits&) const override {
        ++layouts_;
        return Node(Size{10, 10});
    }
    void draw(const Tree&, Renderer&, const Theme&, const DrawStyle&, const Layout&, const Cursor&,
              const Rect&) const override {}

private:
    int& layouts_;
};

TEST(Lazy, AScrollElsewhereKeepsItsLayoutAndOneInsideOrAFocusMoveRedoesIt) {
    int layouts = 0;
    const WidgetId list = WidgetId::unique(), inner = WidgetId::unique(), field = WidgetId::unique();
    auto view = [&] {
        // The hash stays 1 throughout, so a further layout of the row cannot come from a changed
        // hash. The ids are copied into the builder, while the counter is shared by reference.
        auto row = lazy(1, [&layouts, inner, field] {
            return column({AnyElement(std::make_shared<Counted>(layouts)),
                           scrollable(space(10, 400)).id(inner).height(50), text_input("", "").id(field)});
        });
        // The 1000 px space makes the content taller than the 200 px window, which gives the outer
        // list room to scroll.
        return scrollable(column({row, space(10, 1000)})).id(list).height(Fill);
    };
    kit_test::Harness h({300, 200});
    h.show(view());
    ASSERT_EQ(layouts, 1);
    struct Case {
        const char* what;
        std::function<std::unique_ptr<Operation>()> op;
        int layouts;  // of the row's content, after the operation and the layout after it
    };
    // The cases share one harness and the counts add up, 1, 1, 2, 3, so their order matters. After
    // the first case the list stands at offset 40, which already shows the spot the second one
    // asks for.
    const Case cases[] = {
        {"the list around the row scrolled", [&] { return detail::scroll_operation(list, {0, 40}); }, 1},
        {"the list shown where it already is", [&] { return detail::into_view_operation(list, 40, 60); }, 1},
        {"a scrollable inside the row scrolled", [&] { return detail::scroll_operation(inner, {0, 30}); }, 2},
        {"the focus moved to a field inside it", [&] { return detail::focus_operation(field); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Renderer r;
        auto op = c.op();
        h.ui.operate(*op, r);
        // The operation may only mark what has to be laid out again; this pass does the layout
        // that the counter sees.
        h.ui.relayout(r);
        EXPECT_EQ(layouts, c.layouts);
    }
}

TEST(Focus, WhetherAWidgetHoldsItFollowsEveryWayItMoves) {
    const WidgetId field = WidgetId::unique();
    // Without the field only the space is left, so the input's state has no place in the tree.
    auto view = [field](bool with_field) {
        Column col;
        if (with_field) col.push(text_input("", "").id(field).width(200));
        col.push(space(Fill, 100));
        return col;
    };
    kit_test::Harness h({300, 200});
    h.show(view(true));
    EXPECT_FALSE(h.ui.has_focus());
    Renderer r;
    auto focus = detail::focus_operation(field);
    h.ui.operate(*focus, r);
    EXPECT_TRUE(h.ui.has_focus()) << "focused by an operation";
    h.show(view(false));
    EXPECT_FALSE(h.ui.has_focus()) << "the focused field left the tree";
    h.show(view(true));
    // The new field has the same id as the old one, which shows that the focus belonged to the
    // widget's state and is not restored by id.
    EXPECT_FALSE(h.ui.has_focus()) << "a new field comes unfocused";
    h.click({10, 10});
    EXPECT_TRUE(h.ui.has_focus()) << "clicked into";
    h.click({10, 150});
    EXPECT_FALSE(h.ui.has_focus()) << "clicked elsewhere";
    // Nothing holds the focus at this point, so Tab goes to the only field there is.
    h.send(event::KeyPressed{Key::named(Named::Tab), {}, "\t"});
    EXPECT_TRUE(h.ui.has_focus()) << "reached by Tab";
}

TEST(Lazy, InputInsideALazyRowTakesKeysOnlyWhileFocused) {
    auto view = [] {
        // The hash does not change, so the row is not rebuilt when the focus comes or goes. Key
        // routing has to notice the focus without help from the builder.
        return column(
            {lazy(1, [] { return text_input("", "").width(200).on_input([](std::string t) { return "text:" + t; }); }),
             space(Fill, 100)});
    };
    kit_test::Harness h({300, 200});
    h.show(view());
    auto key = [&h](const char* c) { return h.send(event::KeyPressed{Key::character(c), {}, c}).status; };
    EXPECT_EQ(key("a"), Status::Ignored);  // not focused: the row is skipped from now on
    EXPECT_EQ(key("b"), Status::Ignored);
    h.click({10, 10});  // into the input
    // Shows the same hash again between click and key, so the focus must survive a new view as
    // well.
    h.show(view());
    EXPECT_EQ(key("c"), Status::Captured);
    h.click({10, 150});  // elsewhere: the input lets go
    h.show(view());
    EXPECT_EQ(key("d"), Status::Ignored);
    // Only "c" was typed while focused; "a", "b" and "d" left no text behind.
    EXPECT_EQ(h.texts(), std::vector<std::string>{"text:c"});
}

TEST(MenuBar, CheckMarksAndActivationsBecomeMessages) {
    World* w = nullptr;
    Script s;
    s.boot = [](World& world) { return kit_test::open_window(world); };
    // The bridge: a thread of its own waits on the blocking receiver and feeds a channel.
    auto [tx, stream] = channel<std::string>(platform::runtime::get().executor());
    // The thread gets its own copy of the sender, so it does not depend on the local variable.
    std::thread bridge([tx = tx] {
        // recv blocks until an id comes in, which is why this loop cannot run on the thread that
        // drives the window.
        while (auto id = menu::receiver().recv()) {
            if (*id == "stop") break;
            tx.send(*id);
        }
    });
    s.subscription = [stream = stream](const World&) {
        return Subscription<Msg>::run("menu", stream.map([](std::string id) { return "menu " + id; }));
    };
    auto app = kit_test::start(s, w);
    menu::Menu themes{"Themes",
                      {menu::Item::check("theme.nord", "Nord", true), menu::Item::separator(),
                       menu::Item::check("theme.light", "Light", false)}};
    menu::Menu app_menu{
        "Ternik",
        {menu::Item::standard(menu::Predefined::About), menu::Item::action("settings", "Settings…", "CmdOrCtrl+,"),
         menu::Item::standard(menu::Predefined::Quit)}};
    menu::Menu edit{"Edit", {menu::Item::standard(menu::Predefined::Copy)}};
    // The window is already open at this point, so install has to give the bar to an existing
    // window. Themes sits inside View, yet the bar finds it by its own title.
    auto bar = menu::install({app_menu, edit, menu::Menu{"View", {menu::Item::sub(themes)}}});
    EXPECT_EQ(app->host().window(*w->window)->menu_bar() != nullptr, true);
    EXPECT_EQ(bar->texts("Themes"), (std::vector<std::string>{"Nord", "---", "Light"}));
    EXPECT_EQ(bar->is_checked("theme.nord"), true);
    bar->set_checked("theme.nord", false);
    bar->set_checked("theme.light", true);
    EXPECT_EQ(bar->is_checked("theme.nord"), false);
    EXPECT_EQ(bar->is_checked("theme.light"), true);
    // "settings" is a plain action with no check state, so the answer is nullopt and not false.
    EXPECT_EQ(bar->is_checked("settings"), std::nullopt);

    EXPECT_TRUE(bar->activate("settings"));
    EXPECT_TRUE(bar->activate("theme.nord"));
    // An unknown id is refused and sends nothing; the exact list of two messages below confirms
    // it.
    EXPECT_FALSE(bar->activate("nothing"));
    // The ids travel through the bridge thread and the channel, so they arrive some time after
    // activate returns.
    ASSERT_TRUE(pump_until([&] { return w->got.size() >= 2; }));
    EXPECT_EQ(w->got, (std::vector<Msg>{"menu settings", "menu theme.nord"}));
    // The bridge is blocked in recv and needs one more item to wake up and leave its loop. It must
    // be joined before the std::thread is destroyed, since destroying a joinable thread ends the
    // process.
    menu::receiver().push("stop");
    bridge.join();

    // The platform's own items: About names the application, Quit ends the program.
    const auto items = bar->texts("Ternik");
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front(), "About Ternik");
    QAction* quit = nullptr;
    // Looked up by the start of its text, so the label may go on after "Quit". Triggering the
    // QAction takes the same path as choosing the item in the menu.
    for (QAction* a : app->host().window(*w->window)->menu_bar()->findChildren<QAction*>())
        if (a->text().startsWith("Quit")) quit = a;
    ASSERT_NE(quit, nullptr);
    quit->trigger();
    EXPECT_TRUE(pump_until([&] { return app->exited(); }));
}

}  // namespace
