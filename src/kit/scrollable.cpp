#include "kit/scrollable.h"

#include <QApplication>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "kit/describe.h"
#include "kit/list.h"
#include "kit/paint.h"
#include "kit/theme.h"

namespace kit {

namespace {

// Whether a left press on a scrollbar's rail jumps there rather than paging, as the
// platform's style says (a user setting on some systems).
bool track_jumps() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) &&
           QApplication::style()->styleHint(QStyle::SH_ScrollBar_LeftClickAbsolutePosition);
}

struct ScrollState final : State, Scrollable {
    AbsoluteOffset offset;
    std::optional<RelativeOffset> snap;
    Size bounds;
    Size content;
    // Dragging the scroller: the pointer's distance from the scroller's top (or left).
    std::optional<float> drag_y, drag_x;
    // A list inside lays out only the rows in view: moving means laying out again.
    bool windowed = false;
    // The viewport last reported, so that a layout reports only a change.
    std::optional<Viewport> reported;

    AbsoluteOffset current_offset() const override { return offset; }
    void scroll_to(AbsoluteOffset o) override {
        offset = o;
        snap.reset();
        clamp();
    }
    void snap_to(RelativeOffset r) override {
        snap = r;
        resolve();
    }
    float max_x() const { return std::max(0.0f, content.width - bounds.width); }
    float max_y() const { return std::max(0.0f, content.height - bounds.height); }
    void clamp() {
        offset.x = std::clamp(offset.x, 0.0f, max_x());
        offset.y = std::clamp(offset.y, 0.0f, max_y());
    }
    // A snap waits for the first layout that knows the content size.
    void resolve() {
        if (snap && (content.width > 0 || content.height > 0)) {
            offset = {std::clamp(snap->x, 0.0f, 1.0f) * max_x(), std::clamp(snap->y, 0.0f, 1.0f) * max_y()};
            snap.reset();
        }
        clamp();
    }
};

bool same(const Viewport& a, const Viewport& b) {
    return a.absolute.x == b.absolute.x && a.absolute.y == b.absolute.y && a.bounds.x == b.bounds.x &&
           a.bounds.y == b.bounds.y && a.bounds.width == b.bounds.width && a.bounds.height == b.bounds.height &&
           a.content.width == b.content.width && a.content.height == b.content.height;
}

}  // namespace

class ScrollableWidget final : public Widget {
public:
    WidgetPtr content;
    Direction direction = Direction::Vertical;
    std::optional<WidgetId> widget_id;
    Length width = Fill;
    Length height = Fill;
    float scrollbar_width = 10;
    float scroller_width = 10;
    std::function<std::any(const Viewport&)> on_scroll;

    bool vertical() const { return direction != Direction::Horizontal; }
    bool horizontal() const { return direction != Direction::Vertical; }

    Lengths size() const override { return {width, height}; }
    void describe(const Tree& tree, const Layout& layout, Description& out) const override {
        auto scope = out.add("scrollable", "", widget_id, layout.bounds());
        if (layout.child_count() > 0) out.child(*content, tree.children[0], content_layout(tree, layout));
    }
    Tag tag() const override { return Tag::of<ScrollState>(); }
    std::unique_ptr<State> state() const override { return std::make_unique<ScrollState>(); }
    std::optional<WidgetId> id() const override { return widget_id; }
    std::vector<Tree> children() const override { return children::one(*content); }
    void diff(Tree& tree) const override { tree.diff_children({content}); }

    Node layout(Tree& tree, Renderer& r, const Limits& limits) const override {
        Limits l = limits.width(width).height(height);
        Limits inner{{0, 0}, {horizontal() ? kInfinity : l.max.width, vertical() ? kInfinity : l.max.height}};
        auto& st = tree.state_as<ScrollState>();
        // What will be in view, for lists that hold only those rows: the height is the
        // limit's when it has one, else the last one laid out.
        auto span_at = [&](float y, float h) {
            return vertical() ? detail::VisibleSpan{y, y + h} : detail::VisibleSpan{0, h};
        };
        const float guess =
            std::isinf(l.max.height) ? (st.bounds.height > 0 ? st.bounds.height : kInfinity) : l.max.height;
        detail::VisibleSpan span = span_at(st.offset.y, guess);
        Node c;
        {
            detail::ShowSpan show(span);
            c = content->layout(tree.children[0], r, inner);
        }
        Size size = l.resolve(width, height, c.size);
        st.bounds = size;
        st.content = c.size;
        st.resolve();
        st.windowed = span.used;
        // The offset moved (a snap, or a shorter content clamped it) or the height was
        // guessed wrong: the rows in view are others than those laid out.
        const detail::VisibleSpan now = span_at(st.offset.y, size.height);
        if (span.used && (now.top != span.top || now.bottom != span.bottom)) {
            detail::VisibleSpan again = now;
            detail::ShowSpan show(again);
            c = content->layout(tree.children[0], r, inner);
        }
        std::vector<Node> kids;
        kids.push_back(std::move(c));
        return Node(size, std::move(kids));
    }

    Layout content_layout(const Tree& tree, const Layout& layout) const {
        const auto& st = tree.state_as<ScrollState>();
        return layout.child(0).translated({-st.offset.x, -st.offset.y});
    }

    // The rail and the scroller of the vertical bar, when the content is taller.
    std::optional<std::pair<Rect, Rect>> vbar(const ScrollState& st, const Rect& b) const {
        if (!vertical() || st.content.height <= b.height + 0.5f) return std::nullopt;
        Rect rail{b.right() - scrollbar_width, b.y, scrollbar_width, b.height};
        float len = std::max(16.0f, b.height * b.height / st.content.height);
        float top = st.max_y() > 0 ? (b.height - len) * st.offset.y / st.max_y() : 0;
        float w = std::min(scroller_width, scrollbar_width);
        return std::pair{rail, Rect{rail.x + (scrollbar_width - w) / 2, b.y + top, w, len}};
    }
    std::optional<std::pair<Rect, Rect>> hbar(const ScrollState& st, const Rect& b) const {
        if (!horizontal() || st.content.width <= b.width + 0.5f) return std::nullopt;
        Rect rail{b.x, b.bottom() - scrollbar_width, b.width, scrollbar_width};
        float len = std::max(16.0f, b.width * b.width / st.content.width);
        float left = st.max_x() > 0 ? (b.width - len) * st.offset.x / st.max_x() : 0;
        float h = std::min(scroller_width, scrollbar_width);
        return std::pair{rail, Rect{b.x + left, rail.y + (scrollbar_width - h) / 2, len, h}};
    }

    void draw(const Tree& tree, Renderer& r, const Theme& theme, const DrawStyle& style, const Layout& layout,
              const Cursor& cursor, const Rect& viewport) const override {
        Rect b = layout.bounds();
        if (!b.intersects(viewport)) return;
        const auto& st = tree.state_as<ScrollState>();
        r.push_clip(b);
        r.enter_scroll(b, {st.offset.x, st.offset.y}, &st);
        content->draw(tree.children[0], r, theme, style, content_layout(tree, layout),
                      cursor.is_over(b) ? cursor : Cursor{}, viewport.intersection(b));
        r.leave_scroll();
        r.pop_clip();
        const auto& e = theme.extended_palette();
        for (auto bar : {vbar(st, b), hbar(st, b)}) {
            if (!bar) continue;
            bool hot = cursor.is_over(bar->first) || st.drag_y || st.drag_x;
            r.fill(bar->second, mix(e.background.base.color, e.background.base.text, hot ? 0.45f : 0.3f),
                   Border{Color::transparent(), 0, std::min(bar->second.width, bar->second.height) / 2});
        }
    }

    // A press at `at` along one bar, which starts at `origin` and is `extent` long, with
    // its scroller at `grip` and `len` long: pages `offset`, or jumps it and gives
    // where the pointer holds the scroller for the drag that follows.
    static std::optional<float> press_rail(float at, float origin, float extent, float grip, float len, bool jump,
                                           float& offset, float max) {
        const bool on_scroller = at >= grip && at < grip + len;
        if (!on_scroller && !jump) {
            offset = std::clamp(offset + (at < grip ? -extent : extent), 0.0f, max);
            return std::nullopt;
        }
        if (!on_scroller) {
            offset = extent > len ? std::clamp((at - origin - len / 2) / (extent - len) * max, 0.0f, max) : 0;
            grip = origin + (max > 0 ? (extent - len) * offset / max : 0);
        }
        return at - grip;
    }

    static Viewport viewport_of(const ScrollState& st, const Rect& b) {
        Viewport v;
        v.absolute = st.offset;
        v.relative = {st.max_x() > 0 ? st.offset.x / st.max_x() : 0, st.max_y() > 0 ? st.offset.y / st.max_y() : 0};
        v.bounds = b;
        v.content = st.content;
        return v;
    }

    void publish(ScrollState& st, const Rect& b, Shell& shell) const {
        shell.request_redraw();
        if (!on_scroll) return;
        st.reported = viewport_of(st, b);
        shell.publish(on_scroll(*st.reported));
    }

    Status on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Renderer& r,
                    Shell& shell, const Rect& viewport) const override {
        Rect b = layout.bounds();
        auto& st = tree.state_as<ScrollState>();
        auto vb = vbar(st, b);
        auto hb = hbar(st, b);
        const bool over_bar = (vb && cursor.is_over(vb->first)) || (hb && cursor.is_over(hb->first));
        if (!st.drag_x && !st.drag_y) {
            Cursor inner = cursor.is_over(b) && !over_bar ? cursor : Cursor{};
            Status s = content->on_event(tree.children[0], event, content_layout(tree, layout), inner, r, shell,
                                         viewport.intersection(b));
            if (s == Status::Captured) return s;
        }
        const AbsoluteOffset before = st.offset;
        if (auto* w = std::get_if<event::WheelScrolled>(&event)) {
            if (!cursor.is_over(b)) return Status::Ignored;
            Vector d = w->delta;
            // A vertical-only list scrolls sideways wheels too, and the other way round.
            if (!horizontal() && d.y == 0) d.y = d.x;
            if (!vertical() && d.x == 0) d.x = d.y;
            if (vertical()) st.offset.y -= d.y;
            if (horizontal()) st.offset.x -= d.x;
            st.clamp();
        } else if (auto* p = std::get_if<event::MousePressed>(&event);
                   p && (p->button == MouseButton::Left || p->button == MouseButton::Middle)) {
            // A press on the rail beside the scroller pages towards the pointer, or jumps
            // there (with the middle button, or where the platform's left button does) and
            // goes on as a drag of the scroller.
            const bool jump = p->button == MouseButton::Middle || track_jumps();
            if (vb && cursor.is_over(vb->first)) {
                st.drag_y = press_rail(cursor.position->y, b.y, b.height, vb->second.y, vb->second.height, jump,
                                       st.offset.y, st.max_y());
            } else if (hb && cursor.is_over(hb->first)) {
                st.drag_x = press_rail(cursor.position->x, b.x, b.width, hb->second.x, hb->second.width, jump,
                                       st.offset.x, st.max_x());
            } else {
                return Status::Ignored;
            }
        } else if (auto* m = std::get_if<event::MouseMoved>(&event)) {
            if (st.drag_y && vb) {
                float len = vb->second.height;
                float top = m->position.y - b.y - *st.drag_y;
                st.offset.y = (b.height - len) > 0 ? top / (b.height - len) * st.max_y() : 0;
                st.clamp();
            } else if (st.drag_x && hb) {
                float len = hb->second.width;
                float left = m->position.x - b.x - *st.drag_x;
                st.offset.x = (b.width - len) > 0 ? left / (b.width - len) * st.max_x() : 0;
                st.clamp();
            } else {
                return Status::Ignored;
            }
        } else if (std::holds_alternative<event::MouseReleased>(event) ||
                   std::holds_alternative<event::CursorLeft>(event)) {
            bool was = st.drag_x || st.drag_y;
            st.drag_x.reset();
            st.drag_y.reset();
            if (was) shell.request_redraw();
            return was ? Status::Captured : Status::Ignored;
        } else {
            return Status::Ignored;
        }
        if (st.offset.x != before.x || st.offset.y != before.y) {
            if (st.windowed) shell.invalidate_layout();
            publish(st, b, shell);
            return Status::Captured;
        }
        // A wheel that cannot move this one goes on to the scrollable around it.
        return std::holds_alternative<event::WheelScrolled>(event) ? Status::Ignored : Status::Captured;
    }

    Interaction mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor, const Rect& viewport,
                                  Renderer& r) const override {
        Rect b = layout.bounds();
        if (!cursor.is_over(b)) return Interaction::None;
        const auto& st = tree.state_as<ScrollState>();
        if (st.drag_x || st.drag_y) return Interaction::Grabbing;
        return content->mouse_interaction(tree.children[0], content_layout(tree, layout), cursor,
                                          viewport.intersection(b), r);
    }
    void operate(Tree& tree, const Layout& layout, Renderer& r, Operation& op) const override {
        auto& st = tree.state_as<ScrollState>();
        op.scrollable(st, widget_id, layout.bounds(), st.content);
        // Laid out for the first time, at another size, over another content or moved by
        // an operation: what it shows is reported as a scroll is, so that whoever keeps
        // a row in view knows the viewport before the first wheel turn.
        if (Shell* shell = op.reports(); shell && on_scroll) {
            const Viewport v = viewport_of(st, layout.bounds());
            if (!st.reported || !same(*st.reported, v)) {
                st.reported = v;
                shell->publish(on_scroll(v));
            }
        }
        content->operate(tree.children[0], content_layout(tree, layout), r, op);
    }
    std::unique_ptr<Overlay> overlay(Tree& tree, const Layout& layout, Renderer& r, Vector t) const override {
        auto& st = tree.state_as<ScrollState>();
        return content->overlay(tree.children[0], content_layout(tree, layout), r,
                                {t.x - st.offset.x, t.y - st.offset.y});
    }
};

ScrollableBuilder::ScrollableBuilder(AnyElement content) : w_(std::make_shared<ScrollableWidget>()) {
    w_->content = content.widget() ? content.widget() : empty_widget();
}
ScrollableBuilder& ScrollableBuilder::direction(Direction d) { return unshared(w_)->direction = d, *this; }
ScrollableBuilder& ScrollableBuilder::id(WidgetId id) { return unshared(w_)->widget_id = id, *this; }
ScrollableBuilder& ScrollableBuilder::width(Length w) { return unshared(w_)->width = w, *this; }
ScrollableBuilder& ScrollableBuilder::height(Length h) { return unshared(w_)->height = h, *this; }
ScrollableBuilder& ScrollableBuilder::scrollbar_width(float px) { return unshared(w_)->scrollbar_width = px, *this; }
ScrollableBuilder& ScrollableBuilder::scroller_width(float px) { return unshared(w_)->scroller_width = px, *this; }
ScrollableBuilder& ScrollableBuilder::set_on_scroll(std::function<std::any(const Viewport&)> f) {
    return unshared(w_)->on_scroll = std::move(f), *this;
}
WidgetPtr ScrollableBuilder::erase() const { return w_; }

}  // namespace kit
