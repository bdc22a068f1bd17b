// Keys from the platform that no widget can take: update hears each one at once and in
// order, and the view is rebuilt once the keys waiting are handled, not once a key.
// A key a widget may take, or any other event, sees the view of every key before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "kit/button.h"
#include "kit/flex.h"
#include "kit/list.h"
#include "kit/operation.h"
#include "kit/scrollable.h"
#include "kit/testing.h"
#include "kit/text.h"
#include "kit/text_input.h"
#include "ui/support/app_fixture.h"

namespace {

using namespace kit;
using kit_test::Msg;
using kit_test::pump_until;
using kit_test::Script;
using kit_test::World;

const WidgetId kList = WidgetId::unique();
const WidgetId kField = WidgetId::unique();
constexpr float kRow = 20;

long moves(const World& w) {
    return std::count(w.got.begin(), w.got.end(), "j") - std::count(w.got.begin(), w.got.end(), "k");
}

std::string typed(const World& w) {
    for (auto it = w.got.rbegin(); it != w.got.rend(); ++it)
        if (it->rfind("text:", 0) == 0) return it->substr(5);
    return "";
}

bool opened(const World& w) { return std::find(w.got.begin(), w.got.end(), "open") != w.got.end(); }

// j and k move a selection down a long list, kept in view by a scroll; o opens a field
// and focuses it; w opens a second window and q closes it; a button names the
// selection.
Script mover(std::shared_ptr<std::optional<WindowId>> second = std::make_shared<std::optional<WindowId>>()) {
    Script s;
    s.boot = [](World& w) { return kit_test::open_window(w, {320, 200}); };
    s.update = [second](World& w, const Msg& m) -> Task<Msg> {
        if (m == "j" || m == "k") return scroll_to<Msg>(kList, {0, kRow * static_cast<float>(moves(w))});
        if (m == "open") return focus<Msg>(kField);
        if (m == "key w") {
            window::Settings ws;
            ws.size = {200, 100};
            auto [id, task] = window::open<Msg>(ws);
            *second = id;
            return task;
        }
        if (m == "key q" && *second) return window::close<Msg>(*std::exchange(*second, std::nullopt));
        return {};
    };
    s.subscription = [](const World&) {
        return Subscription<Msg>::keyboard([](const Key& k, const Modifiers&) -> std::optional<Msg> {
            if (k == Key::character("j")) return "j";
            if (k == Key::character("k")) return "k";
            if (k == Key::character("o")) return "open";
            if (auto* t = k.text()) return "key " + *t;
            return std::nullopt;
        });
    };
    s.view = [second](const World& w, WindowId id) -> Element<Msg> {
        if (*second && id == **second) return text("the second window");
        const long at = moves(w);
        Column col;
        col.push(text("at " + std::to_string(at)));
        if (opened(w)) col.push(text_input("", typed(w)).id(kField).on_input([](std::string t) { return "text:" + t; }));
        col.push(button(text("which")).on_press("pressed at " + std::to_string(at)));
        col.push(scrollable(fixed_list(100000, kRow, [at](std::size_t i) -> AnyElement {
                     return text((static_cast<long>(i) == at ? "> row " : "row ") + std::to_string(i));
                 }))
                     .id(kList)
                     .height(Fill)
                     .on_scroll([](const Viewport& v) {
                         return "scroll:" + std::to_string(static_cast<int>(v.absolute.y));
                     }));
        return col;
    };
    return s;
}

// A key sent as the platform sends it: through the event loop, pressed and released.
void platform_key(Host& host, Canvas& c, const std::string& ch) {
    host.handle(c, event::KeyPressed{Key::character(ch), {}, ch}, true);
    host.handle(c, event::KeyReleased{Key::character(ch), {}}, true);
}

bool shows(Application& app, WindowId w, const std::string& s) {
    for (const auto& n : kit::testing::describe(app, w))
        if (n.text == s) return true;
    return false;
}

struct Started {
    std::unique_ptr<Application> app;
    World* world = nullptr;
    Canvas* canvas = nullptr;
};

Started start(Script script = mover()) {
    Started s;
    s.app = kit_test::start(std::move(script), s.world);
    s.canvas = s.app->host().window(*s.world->window);
    EXPECT_NE(s.canvas, nullptr);
    kit_test::pump_for(50);
    return s;
}

std::string last_scroll(const World& w) {
    for (auto it = w.got.rbegin(); it != w.got.rend(); ++it)
        if (it->rfind("scroll:", 0) == 0) return *it;
    return "";
}

TEST(Burst, KeysNoWidgetTakesAreAnsweredByOneRebuild) {
    Started s = start();
    ASSERT_NE(s.canvas, nullptr);
    Host& host = s.app->host();
    const std::size_t rebuilt = host.rebuilds();
    const std::size_t before = s.world->got.size();
    std::vector<Msg> want;
    for (int i = 0; i < 3000; ++i) {
        if (i == 1000) {
            host.deliver(std::string("from a task"));
            want.push_back("from a task");
        }
        const std::string key = i == 2000 ? "k" : "j";
        platform_key(host, *s.canvas, key);
        want.push_back(key);
    }
    // Update heard every key, in order, before the loop turned; nothing was rebuilt.
    EXPECT_EQ(std::vector<Msg>(s.world->got.begin() + static_cast<long>(before), s.world->got.end()), want);
    EXPECT_EQ(host.rebuilds(), rebuilt);
    EXPECT_FALSE(shows(*s.app, *s.world->window, "> row 2998"));

    ASSERT_TRUE(pump_until([&] { return shows(*s.app, *s.world->window, "at 2998"); }));
    EXPECT_TRUE(shows(*s.app, *s.world->window, "> row 2998"));
    // One rebuild for the keys, one for the viewport the scroll reported.
    EXPECT_LE(host.rebuilds(), rebuilt + 2);
    ASSERT_TRUE(pump_until([&] { return last_scroll(*s.world) == "scroll:59960"; }));
}

TEST(Burst, AKeyAfterOneThatFocusesAFieldIsTypedIntoIt) {
    Started s = start();
    ASSERT_NE(s.canvas, nullptr);
    Host& host = s.app->host();
    const std::size_t before = s.world->got.size();
    for (const char* k : {"j", "o", "x", "y", "j"}) platform_key(host, *s.canvas, k);
    // The field has the focus: j is a letter typed, not a move.
    std::vector<Msg> got;
    for (auto it = s.world->got.begin() + static_cast<long>(before); it != s.world->got.end(); ++it)
        if (it->rfind("scroll:", 0) != 0) got.push_back(*it);
    EXPECT_EQ(got, (std::vector<Msg>{"j", "open", "text:x", "text:xy", "text:xyj"}));
}

TEST(Burst, AFocusedFieldSeesTheValueOfEachKeyBefore) {
    Started s = start();
    ASSERT_NE(s.canvas, nullptr);
    Host& host = s.app->host();
    platform_key(host, *s.canvas, "o");
    const std::size_t rebuilt = host.rebuilds();
    for (const char* k : {"a", "b", "c"}) platform_key(host, *s.canvas, k);
    EXPECT_EQ(typed(*s.world), "abc");
    EXPECT_EQ(host.rebuilds(), rebuilt + 3);
}

// A key whose update opens or closes a window, the view up to date before it: the
// windows are built before the next event, the new one showing its view, with no
// other message to bring a rebuild.
TEST(Burst, AKeyThatOpensOrClosesAWindowHasTheWindowsBuiltAtOnce) {
    auto second = std::make_shared<std::optional<WindowId>>();
    Started s = start(mover(second));
    ASSERT_NE(s.canvas, nullptr);
    Host& host = s.app->host();
    platform_key(host, *s.canvas, "w");
    ASSERT_TRUE(second->has_value());
    const WindowId opened = **second;
    EXPECT_TRUE(shows(*s.app, opened, "the second window"));
    kit_test::pump_for(50);
    platform_key(host, *s.canvas, "j");
    platform_key(host, *s.canvas, "q");
    EXPECT_EQ(host.window(opened), nullptr);
    // The key before it, whose rebuild waited, is shown too.
    EXPECT_TRUE(shows(*s.app, *s.world->window, "at 1"));
}

TEST(Burst, APointerEventAfterTheKeysMeetsTheViewTheyMade) {
    Started s = start();
    ASSERT_NE(s.canvas, nullptr);
    Host& host = s.app->host();
    for (int i = 0; i < 3; ++i) platform_key(host, *s.canvas, "j");
    ASSERT_TRUE(kit::testing::press(*s.app, *s.world->window, "which"));
    EXPECT_EQ(s.world->got.back(), "pressed at 3");
}

TEST(Burst, KeysSentByTheProgramItselfAreAnsweredOneByOne) {
    Started s = start();
    ASSERT_NE(s.canvas, nullptr);
    Host& host = s.app->host();
    const std::size_t rebuilt = host.rebuilds();
    for (int i = 0; i < 3; ++i) kit::testing::key(*s.app, *s.world->window, Key::character("j"), {}, "j");
    EXPECT_TRUE(shows(*s.app, *s.world->window, "> row 3"));
    EXPECT_GE(host.rebuilds(), rebuilt + 3);
}

}  // namespace
