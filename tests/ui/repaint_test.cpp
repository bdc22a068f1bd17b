// A window repaints only the parts of it that changed, and what it then shows is what
// a repaint of the whole window shows, to the pixel.

#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QScreen>
#include <algorithm>
#include <functional>
#include <tuple>

#include "kit/button.h"
#include "kit/checkbox.h"
#include "kit/pick_list.h"
#include "kit/text_editor.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/frame.h"
#include "kit/operation.h"
#include "kit/scrollable.h"
#include "kit/space.h"
#include "kit/stack.h"
#include "kit/svg.h"
#include "kit/text.h"
#include "kit/text_input.h"
#include "ui/support/app_fixture.h"

namespace {

using namespace kit;
using kit_test::Msg;
using kit_test::pump_until;
using kit_test::Script;
using kit_test::World;

constexpr int kWidth = 480, kHeight = 360, kRow = 24;

const char* const kIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><circle cx=\"12\" cy=\"12\" r=\"9\" "
    "fill=\"#000\"/></svg>";

ContainerStyle fill_of(Color c) { return {std::nullopt, c, Border{}}; }

// A list of rows, `selected` lit, with a round mark, a bar, a text and an icon each;
// the row `badged` has a badge besides.
Element<Msg> rows(int count, int selected, int skip = -1, int badged = -1) {
    Column col;
    for (int i = 0; i < count; ++i) {
        if (i == skip) continue;
        const bool lit = i == selected;
        Element<Msg> badge = i == badged ? Element<Msg>(container(space(18, 10)).width(18).height(10).style(
                                               fill_of(Color::hex(0x80c080))))
                                         : Element<Msg>(space(18, 10));
        col.push(container(row({std::move(badge), container(space(10, 10)).style(ContainerStyle{
                                    std::nullopt, Color::hex(lit ? 0xffffff : 0x4a90d9), Border{{}, 0, 5}}),
                                // A narrow rounded bar whose edges fall inside pixels.
                                container(space(2.5f, 16)).width(2.5f).height(16).style(ContainerStyle{
                                    std::nullopt, Color::hex(0xd06040), Border{{}, 0, 1}}),
                                text("Row " + std::to_string(i) + (lit ? " (selected)" : "")).size(14).width(Fill),
                                svg(kIcon).width(14).height(14).color(Color::hex(0xe0c060))})
                             .spacing(8)
                             .align(Align::Center))
                     .height(kRow)
                     .padding(Padding(0, 8))
                     .style(fill_of(Color::hex(lit ? 0x3a5a8a : (i % 2 ? 0x202428 : 0x1c1f22)))));
    }
    return col;
}

Element<Msg> status(const std::string& s, float height = 20) {
    return container(text(s).size(12)).height(height).padding(Padding(3, 8)).style(fill_of(Color::hex(0x101214)));
}

Element<Msg> list_window(int selected, int skip = -1) {
    return column({container(rows(12, selected, skip)).height(Fill).width(Fill), status("Inbox · 12")});
}

Element<Msg> with_reader(int selected) {
    Element<Msg> reader =
        container(column({text("A subject").size(18), text("The body of the message, read in the pane.").size(13)})
                      .spacing(6))
            .width(220)
            .height(Fill)
            .padding(10)
            .style(fill_of(Color::hex(0x2a2d31)));
    return column({row({container(rows(12, selected)).width(Fill).height(Fill), reader}).height(Fill),
                   status("Inbox · 12")});
}

Element<Msg> with_popup(bool open) {
    if (!open) return list_window(3);
    Element<Msg> card = container(column({text("Move to…").size(15), text_input("Label", "Rec")}).spacing(8))
                            .width(200)
                            .padding(12)
                            .style(ContainerStyle{std::nullopt, Color::hex(0x303438),
                                                  Border{Color::hex(0x8090a0), 1, 6}});
    return stack({list_window(3), container(card).width(Fill).height(Fill).align_x(Align::Center).align_y(
                                      Align::Center)});
}

const WidgetId kScroll = WidgetId::unique();

// `count` rows (40 by default, one skipped when `skip` says which) in a scrollable over
// most of the window, with a status bar below.
// A status bar of a height off whole pixels leaves the list a viewport off them too.
Element<Msg> scrolled_list(int selected, int skip = -1, int count = 40, float foot = 20, int badged = -1) {
    return column(
        {scrollable(rows(count, selected, skip, badged)).id(kScroll).height(Fill), status("Inbox · 40", foot)});
}

// A card with a border and round corners, `width` wide, centred over the scrolled list:
// at an odd window width its edges fall inside pixels.
Element<Msg> card_over_list(float width, const std::string& title) {
    Element<Msg> card = container(column({text(title).size(15), text("Tomorrow morning").size(13)}).spacing(8))
                            .width(width)
                            .padding(12)
                            .style(ContainerStyle{std::nullopt, Color::hex(0x303438),
                                                  Border{Color::hex(0x8090a0), 1, 6}});
    return stack({scrolled_list(3), container(card).width(Fill).height(Fill).align_x(Align::Center).align_y(
                                        Align::Center)});
}

// A small form of the widgets that paint themselves: a text editor, a checkbox, a pick
// list and an icon.
Element<Msg> form(const editor::Content& body, bool ticked, std::size_t picked, float size = 14) {
    return column({status("New message"), text_editor(body).size(size).height(96),
                   row({checkbox("Ask for a reply", ticked).on_toggle([](bool) { return Msg("toggled"); }),
                        svg(kIcon).width(14).height(14).color(Color::hex(ticked ? 0xe0c060 : 0x60c0e0))})
                       .spacing(8),
                   pick_list({"Send now", "Send tomorrow morning"}, picked).on_select([](std::size_t) {
                       return Msg("picked");
                   })})
        .spacing(6)
        .padding(8);
}

const editor::Content& written(bool more) {
    static const editor::Content less("Dear Ann,\nthe minutes are"), longer("Dear Ann,\nthe minutes are attached.");
    return more ? longer : less;
}

// The list with room below its rows, on a background that does not scroll.
Element<Msg> padded_list(int selected) {
    return column({container(scrollable(container(rows(40, selected)).padding(Padding{0, 0, kRow, 0})).id(kScroll))
                       .height(Fill)
                       .style(fill_of(Color::hex(0x181a1c))),
                   status("Inbox · 40")});
}

// A long wrapped text (descenders and accents reach past its lines) in a scrollable.
Element<Msg> scrolled_text() {
    std::string body;
    for (int i = 0; i < 60; ++i) body += "Line " + std::to_string(i) + " of a long body: gjpqy ÂÉÎ, quietly wrapped. ";
    return column({scrollable(container(text(body).size(14).width(Fill)).padding(8)).id(kScroll).height(Fill),
                   status("Reader")});
}

// The long text with a small opaque mark over it, `top` pixels down.
Element<Msg> marked_text(float top) {
    return stack({scrolled_text(), column({space(1, top), container(space(60, 13)).width(60).height(13).style(
                                                              fill_of(Color::hex(0xd06040)))})});
}

// Counts paints and keeps the region of the last one.
class Paints final : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++count;
            region = static_cast<QPaintEvent*>(e)->region();
        }
        return false;
    }
    int count = 0;
    QRegion region;
};

long long area(const QRegion& r) {
    long long a = 0;
    for (const QRect& q : r) a += static_cast<long long>(q.width()) * q.height();
    return a;
}

long long differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return static_cast<long long>(a.width()) * a.height();
    long long n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// What the window's backing store holds: what the window shows.
QImage shown(QWidget* w) { return w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32); }

struct Change {
    const char* what;
    std::function<Element<Msg>()> before, after;
    // Scrolls the list by this much with the change.
    float scroll;
    // The most of the window the change may repaint, and the band of rows (top, bottom
    // in pixels) it must stay in.
    double most;
    int top, bottom;
    // How far the list is scrolled before the change.
    float from = 0;
};

TEST(Repaint, AChangePaintedInPartsLooksAsTheWholeWindowPaintedAgain) {
    const int list_h = kHeight - 20;
    const Change changes[] = {
        {"a highlight moving down a row", [] { return list_window(4); }, [] { return list_window(5); }, 0, 0.2,
         4 * kRow - 12, 6 * kRow + 12},
        {"a row leaving", [] { return list_window(2); }, [] { return list_window(2, 7); }, 0, 0.5, 7 * kRow - 12,
         list_h},
        {"the reader opening", [] { return list_window(4); }, [] { return with_reader(4); }, 0, 1.0, 0, kHeight},
        {"a popup closing", [] { return with_popup(true); }, [] { return with_popup(false); }, 0, 0.5, 0, kHeight},
        {"a list scrolled down a row", [] { return scrolled_list(3); }, [] { return scrolled_list(3); }, kRow, 0.25,
         0, list_h},
        {"a list scrolled back up two rows", [] { return scrolled_list(3); }, [] { return scrolled_list(3); },
         -2 * kRow, 0.3, 0, list_h},
        {"a list whose viewport ends inside a pixel scrolled down a row", [] { return scrolled_list(3, -1, 40, 20.4f); },
         [] { return scrolled_list(3, -1, 40, 20.4f); }, kRow, 0.3, 0, list_h + 1},
        {"a highlight moving down past the bottom, the list following it", [] { return scrolled_list(12); },
         [] { return scrolled_list(13); }, kRow, 0.35, 0, list_h},
        // The rows below one that leaves move up a row, those below one that comes back
        // down: their pixels move, and what is new is painted (the highlight, the row
        // that comes into view, the scroller).
        {"the top row leaving", [] { return scrolled_list(3); }, [] { return scrolled_list(3, 0); }, 0, 0.2, 0,
         list_h},
        {"the selected row leaving from the middle, the next one lit", [] { return scrolled_list(5); },
         [] { return scrolled_list(6, 5); }, 0, 0.3, 0, list_h},
        {"a row coming back above the selected one", [] { return scrolled_list(6, 5); },
         [] { return scrolled_list(6); }, 0, 0.3, 0, list_h},
        {"a row leaving from the middle of a list scrolled down", [] { return scrolled_list(9); },
         [] { return scrolled_list(10, 9); }, 0, 0.3, 0, list_h, 4 * kRow + 10},
        {"the last row of a short list leaving", [] { return scrolled_list(2, -1, 10); },
         [] { return scrolled_list(2, 9, 10); }, 0, 0.1, 9 * kRow - 12, 10 * kRow + 12},
        {"the last row leaving from a list scrolled to its end, the rest moving down", [] { return scrolled_list(3); },
         [] { return scrolled_list(3, 39); }, 0, 0.3, 0, list_h, 40 * kRow},
        {"a mark over a long text moving down, the text shown again where it was",
         [] { return marked_text(151); }, [] { return marked_text(187); }, 0, 0.1, 151, 187 + 13},
        {"the same over the long text scrolled down", [] { return marked_text(151); },
         [] { return marked_text(187); }, 0, 0.1, 151, 187 + 13, 157},
        // A badge in a row that moves with the scroll goes: its pixels moved with the
        // rows, and nothing new is drawn where they went.
        {"a list scrolled down a row as a badge in it goes", [] { return scrolled_list(3, -1, 40, 20, 6); },
         [] { return scrolled_list(3); }, kRow, 0.3, 0, list_h},
        // Nothing is drawn in the rows the move uncovers but the background under the
        // list: they are painted as what the move leaves.
        {"a list scrolled to its end, the room below its rows coming into view", [] { return padded_list(3); },
         [] { return padded_list(3); }, kRow, 0.3, 0, list_h, 40 * kRow + kRow - (kHeight - 20) - kRow},
        {"text written on in an editor", [] { return form(written(false), false, 0); },
         [] { return form(written(true), false, 0); }, 0, 0.3, 0, kHeight},
        {"the editor's text made larger", [] { return form(written(true), false, 0); },
         [] { return form(written(true), false, 0, 16); }, 0, 0.3, 0, kHeight},
        {"a box ticked", [] { return form(written(false), false, 0); }, [] { return form(written(false), true, 0); },
         0, 0.2, 0, kHeight},
        {"another choice picked", [] { return form(written(false), false, 0); },
         [] { return form(written(false), false, 1); }, 0, 0.2, 0, kHeight},
        {"a card giving way to a narrower one over a list scrolled part of a row",
         [] { return card_over_list(300, "Keys"); }, [] { return card_over_list(200, "Remind me"); }, 0, 0.5, 0,
         kHeight, 37},
    };
    // The window's image moved before the paint, as offscreen, and after it, as where
    // the pixels move on the screen first; at an even size and at an odd one, where
    // what is centred falls inside pixels.
    for (const bool odd : {false, true})
    for (const bool follows : {false, true})
    for (const Change& c : changes) {
        SCOPED_TRACE(std::string(c.what) + (follows ? ", the image following" : "") + (odd ? ", odd size" : ""));
        const int width = kWidth + (odd ? 1 : 0), height = kHeight + (odd ? 1 : 0);
        Script s;
        s.boot = [width, height](World& w) {
            return kit_test::open_window(w, {static_cast<float>(width), static_cast<float>(height)});
        };
        s.view = [&c](const World& w, WindowId) {
            return std::find(w.got.begin(), w.got.end(), "change") != w.got.end() ? c.after() : c.before();
        };
        const float start = c.from + (c.scroll < 0 ? 4 * kRow : 0);
        s.update = [&c, start](World&, const Msg& m) -> Task<Msg> {
            if (m == "start" && start != 0) return scroll_to<Msg>(kScroll, {0, start});
            if (m == "change" && c.scroll != 0) return scroll_to<Msg>(kScroll, {0, start + c.scroll});
            return {};
        };
        World* w = nullptr;
        auto app = kit_test::start(s, w);
        Canvas* canvas = app->host().window(*w->window);
        ASSERT_NE(canvas, nullptr);
        canvas->set_image_follows(follows);
        Paints paints;
        canvas->installEventFilter(&paints);
        app->host().deliver(std::string("start"));
        app->host().flush();
        ASSERT_TRUE(pump_until([&] { return paints.count > 0; }));
        kit_test::pump_for(50);
        const QImage before = shown(canvas);

        const int painted = paints.count;
        app->host().deliver(std::string("change"));
        app->host().flush();
        ASSERT_TRUE(pump_until([&] { return paints.count > painted; }));
        kit_test::pump_for(50);
        const QRegion region = paints.region;
        const QImage in_parts = shown(canvas);
        EXPECT_NE(in_parts, before) << "the change is shown";

        canvas->update();
        const int partial = paints.count;
        ASSERT_TRUE(pump_until([&] { return paints.count > partial; }));
        kit_test::pump_for(50);
        EXPECT_EQ(area(paints.region), static_cast<long long>(width) * height);
        const QImage whole = shown(canvas);
        EXPECT_TRUE(in_parts == whole) << "painted in parts differs from painted whole in "
                                       << differing(in_parts, whole) << " pixels";

        // The rows it stays in are those of the even size.
        if (odd) continue;
        EXPECT_LE(area(region), static_cast<long long>(c.most * kWidth * kHeight));
        EXPECT_GE(region.boundingRect().top(), c.top);
        EXPECT_LE(region.boundingRect().bottom(), c.bottom);
    }
}

TEST(Repaint, NothingChangedPaintsNothing) {
    Script s;
    s.boot = [](World& w) { return kit_test::open_window(w, {kWidth, kHeight}); };
    s.view = [](const World&, WindowId) { return list_window(4); };
    World* w = nullptr;
    auto app = kit_test::start(s, w);
    Canvas* canvas = app->host().window(*w->window);
    ASSERT_NE(canvas, nullptr);
    Paints paints;
    canvas->installEventFilter(&paints);
    ASSERT_TRUE(pump_until([&] { return paints.count > 0; }));
    kit_test::pump_for(50);
    const int painted = paints.count;
    app->host().deliver(std::string("same view"));
    app->host().flush();
    kit_test::pump_for(100);
    EXPECT_EQ(paints.count, painted);
}

// A frame asked for reaches the screen before the next one is built: the scroll an
// update asks for is painted before the update its report brings runs.
TEST(Repaint, AFrameIsPaintedBeforeTheNextRebuild) {
    Script s;
    s.boot = [](World& w) { return kit_test::open_window(w, {kWidth, kHeight}); };
    s.view = [](const World&, WindowId) {
        return column({scrollable(rows(40, 3)).id(kScroll).height(Fill).on_scroll([](const Viewport& v) {
                           return "at " + std::to_string(static_cast<int>(v.absolute.y));
                       }),
                       status("Inbox · 40")});
    };
    s.update = [](World&, const Msg& m) -> Task<Msg> {
        if (m == "down") return scroll_to<Msg>(kScroll, {0, kRow});
        return {};
    };
    World* w = nullptr;
    auto app = kit_test::start(s, w);
    Canvas* canvas = app->host().window(*w->window);
    ASSERT_NE(canvas, nullptr);
    ASSERT_TRUE(pump_until([&] { return !w->got.empty() && app->host().rebuilds() > 0; }));
    kit_test::pump_for(100);
    // The rebuilds made by the time of each paint.
    class AtPaint final : public QObject {
    public:
        explicit AtPaint(kit::Host& host) : host_(host) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) seen.push_back(host_.rebuilds());
            return false;
        }
        std::vector<std::size_t> seen;

    private:
        kit::Host& host_;
    } at_paint(app->host());
    canvas->installEventFilter(&at_paint);
    const std::size_t before = app->host().rebuilds();
    // Handled on the loop's next turn, as a key's update is.
    app->host().deliver(std::string("down"));
    ASSERT_TRUE(pump_until([&] { return std::find(w->got.begin(), w->got.end(), "at 24") != w->got.end(); }));
    ASSERT_TRUE(pump_until([&] { return !at_paint.seen.empty() && app->host().rebuilds() >= before + 2; }));
    EXPECT_EQ(at_paint.seen.front(), before + 1);
}

// Two frames noted from trees, and what differs between them.
struct Noted {
    Frame before, after;
};

Noted note(const AnyElement& a, const AnyElement& b, Size size = {200, 120}) {
    Theme theme(ThemeName::Dark);
    Appearance look{Color::black(), Color::white()};
    Noted out;
    UserInterface ui;
    ui.resize(size);
    for (auto [tree, frame] : {std::pair{&a, &out.before}, std::pair{&b, &out.after}}) {
        ui.rebuild(*tree);
        Renderer measure;
        ui.relayout(measure);
        Renderer r(*frame);
        ui.draw(r, theme, look);
    }
    return out;
}

TEST(Repaint, FramesDifferWhereWhatIsDrawnThereDiffers) {
    const Color red = Color::hex(0xff0000), blue = Color::hex(0x0000ff);
    auto box = [](Color c, float w = 100) { return container(space(w, 40)).style(fill_of(c)); };
    auto over = [](AnyElement below, AnyElement above) { return stack({std::move(below), std::move(above)}); };
    struct Case {
        const char* what;
        AnyElement a, b;
        std::vector<Rect> want;
    };
    const std::vector<Case> cases = {
        {"the same tree", column({box(red), box(blue)}), column({box(red), box(blue)}), {}},
        {"one colour changed", column({box(red), box(blue)}), column({box(red), box(red)}), {{0, 40, 100, 40}}},
        {"a box gone from the end", column({box(red), box(blue)}), column({box(red)}), {{0, 40, 100, 40}}},
        {"the same boxes drawn in the other order",
         over(box(red), box(blue, 60)), over(box(blue, 60), box(red)), {{0, 0, 100, 40}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Noted n = note(c.a, c.b);
        EXPECT_EQ(changed(n.before, n.after), c.want);
    }
}

// A frame of plain marks at the given places, each unlike every other.
Frame marks_at(const std::vector<Rect>& extents) {
    Frame f;
    std::uint64_t n = 0;
    for (const Rect& r : extents) f.marks.push_back(Mark{r, ++n, n, -1, std::nullopt});
    return f;
}

TEST(Repaint, PartsMergeIntoFewRectsThatCoverThemAll) {
    struct Case {
        const char* what;
        std::vector<Rect> parts;
        std::vector<Rect> want;  // in any order
    };
    std::vector<Case> cases = {
        {"two that touch", {{0, 0, 10, 10}, {10, 0, 10, 10}}, {{0, 0, 20, 10}}},
        {"two far apart", {{0, 0, 10, 10}, {100, 100, 10, 10}}, {{0, 0, 10, 10}, {100, 100, 10, 10}}},
        // The first two join, and only what they make together reaches the third.
        {"a join that makes another", {{0, 20, 10, 10}, {10, 20, 10, 10}, {0, 0, 20, 20}}, {{0, 0, 20, 30}}},
    };
    // Sixty rows of ten parts side by side, the rows well apart: a band each, however
    // many parts there are.
    Case rows{"many parts in rows far apart", {}, {}};
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 10; ++x) rows.parts.push_back({x * 10.0f, y * 40.0f, 10, 10});
        rows.want.push_back({0, y * 40.0f, 100, 10});
    }
    cases.push_back(rows);
    auto order = [](const Rect& a, const Rect& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Rect> got = changed(Frame{}, marks_at(c.parts));
        std::sort(got.begin(), got.end(), order);
        std::sort(c.want.begin(), c.want.end(), order);
        EXPECT_EQ(got, c.want);
    }
}

TEST(Repaint, RowsShiftedInAListMoveWithTheirPixels) {
    const Size size{200, 8 * kRow};
    auto list = [](int skip) { return AnyElement(scrollable(rows(20, -1, skip)).height(Fill)); };
    auto plain = [](int skip) { return AnyElement(rows(6, -1, skip)); };
    struct Case {
        const char* what;
        AnyElement a, b;
        float dy;  // 0: no pixels move
    };
    const std::vector<Case> cases = {
        {"a row taken out, the rows below moving up", list(-1), list(1), -kRow},
        {"a row put back, the rows below moving down", list(1), list(-1), kRow},
        {"the same rows", list(1), list(1), 0},
        {"a row taken out of rows that do not scroll", plain(-1), plain(1), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Noted n = note(c.a, c.b, size);
        const Changes ch = changes(n.before, n.after);
        if (c.dy == 0) {
            EXPECT_FALSE(ch.scroll.has_value());
            continue;
        }
        ASSERT_TRUE(ch.scroll.has_value());
        EXPECT_EQ(ch.dy, c.dy);
        // From about the top of the row that left or came back (its text's glyphs reach a
        // little above it) to about the foot of the view (the rows cut there are painted).
        EXPECT_NEAR(ch.scroll->y, kRow, 10);
        EXPECT_GE(ch.scroll->bottom(), size.height - kRow);
        // The rows that moved are not painted again: the two past the one that left or
        // came back (the row put back is painted, and so is the foot of the view).
        for (float y : {2.5f * kRow, 3.5f * kRow})
            for (const Rect& r : ch.parts) EXPECT_FALSE(r.contains({100, y})) << y;
    }
}

}  // namespace
