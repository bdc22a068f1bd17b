/*
 * Lays out, draws and routes events to children placed along one axis, with the same code for rows
 * and columns through helpers that swap main and cross. The builders at the end fill in a
 * FlexWidget; the widget tree then keeps its state between rebuilds, and diff brings that state in
 * line with the new items. Layout measures the children, shares out what is left and places them
 * in order; drawing, pointer moves and hover rely on that order to find the visible ones. Child i
 * is the same child in the items, the tree and the layout.
 */
#include "kit/flex.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "kit/describe.h"
#include "kit/list.h"
#include "kit/paint.h"

namespace kit {

namespace {

// The keys the tree's children were last matched by, in the same order as those children. The next
// diff compares them with the widget's new keys.
struct KeyedState final : State {
    std::vector<std::uint64_t> keys;
};

float main_of(bool h, Size s) { return h ? s.width : s.height; }
float cross_of(bool h, Size s) { return h ? s.height : s.width; }
// The inverse of main_of and cross_of: in a row main is the width, in a column the height.
Size make(bool h, float main, float cross) { return h ? Size{main, cross} : Size{cross, main}; }
const Length& main_len(bool h, const Lengths& l) { return h ? l.width : l.height; }
const Length& cross_len(bool h, const Lengths& l) { return h ? l.height : l.width; }

}  // namespace

class FlexWidget final : public Widget {
public:
    bool horizontal = false;
    bool keyed = false;
    std::vector<WidgetPtr> items;
    // Used when `keyed` is set, with one key per item at the same index, since diff reads keys[i]
    // for each item.
    std::vector<std::uint64_t> keys;
    float spacing = 0;
    Padding padding;
    Length width = Shrink;
    Length height = Shrink;
    float max_width = kInfinity;
    Align align = Align::Start;
    bool clip = false;
    bool first_gives_way = false;

    Lengths size() const override { return children::fluid({width, height}, items); }
    void describe(const Tree& tree, const Layout& layout, Description& out) const override {
        auto scope = out.add(horizontal ? "row" : "column", "", std::nullopt, layout.bounds());
        // The shortest of the three counts bounds the loop, so a tree or layout with fewer
        // children than the widget is not read past its end.
        const std::size_t n = std::min({items.size(), tree.children.size(), layout.child_count()});
        for (std::size_t i = 0; i < n; ++i) out.child(*items[i], tree.children[i], layout.child(i));
    }

    // The tag follows `keyed`, so that a tree made for a plain column is not taken for one that
    // holds a KeyedState, which diff reads.
    Tag tag() const override { return keyed ? Tag::of<KeyedState>() : Tag::of<FlexWidget>(); }
    std::unique_ptr<State> state() const override {
        if (!keyed) return nullptr;
        auto s = std::make_unique<KeyedState>();
        s->keys = keys;
        return s;
    }
    std::vector<Tree> children() const override {
        std::vector<Tree> c;
        c.reserve(items.size());
        for (const auto& w : items) c.push_back(Tree::of(*w));
        return c;
    }
    void diff(Tree& tree) const override {
        if (!keyed) {
            tree.diff_children(items);
            return;
        }
        auto& st = tree.state_as<KeyedState>();
        // With the keys unchanged each child is still at its old index, so matching by position
        // gives the same result without the map.
        if (st.keys == keys) {
            tree.diff_children(items);
            return;
        }
        // Maps each old key to its index in the tree. Going from keys 1, 2, 3 to 3, 1 moves the
        // old trees 2 and 0 into `next`, in that order, and leaves key 2 here to be dropped.
        std::unordered_map<std::uint64_t, std::size_t> old;
        old.reserve(st.keys.size());
        for (std::size_t i = 0; i < st.keys.size() && i < tree.children.size(); ++i) old.emplace(st.keys[i], i);
        std::vector<Tree> next;
        next.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto it = old.find(keys[i]);
            // A key alone is not enough: when the widget under it is now of another type, its
            // state does not fit. The child then starts afresh and the old tree stays in the map.
            if (it != old.end() && tree.children[it->second].tag == items[i]->tag()) {
                next.push_back(std::move(tree.children[it->second]));
                old.erase(it);
                next.back().diff(*items[i]);
            } else {
                next.push_back(Tree::of(*items[i]));
            }
        }
        // What is still in the map found no new place. It has to be dropped before the assignment
        // below replaces the vector that holds it.
        for (auto& [key, index] : old) {
            tree.children[index].drop();
        }
        tree.children = std::move(next);
        st.keys = keys;
    }

    Node layout(Tree& tree, Renderer& r, const Limits& limits) const override {
        const bool h = horizontal;
        Lengths own = size();
        Limits lim = limits.width(own.width).height(own.height).max_width(max_width);
        Limits inner = lim.shrink(padding);
        const float max_main = main_of(h, inner.max), max_cross = cross_of(h, inner.max);
        const std::size_t n = items.size();
        // There is a gap between neighbours but not at the ends: three children with spacing 8 use
        // 16. The test also keeps the unsigned n - 1 from wrapping when there are none.
        const float total_spacing = n > 1 ? spacing * static_cast<float>(n - 1) : 0;
        float available = max_main - total_spacing;
        std::vector<Node> nodes(n);
        float cross = 0, fill_total = 0;
        // When the final cross size is known now, children that fill across get it at
        // once instead of a second layout (which also keeps lazy rows' caches warm).
        const Length& own_cross = cross_len(h, own);
        const bool cross_known =
            !std::isinf(max_cross) && (own_cross.is_fill() || own_cross.kind() == Length::Kind::Fixed);
        // Limits with equal minimum and maximum across force a child that fills to the full cross
        // size. The others may be anything from 0 up to it.
        auto child_limits = [&](std::size_t i, float main_min, float main_max) {
            if (cross_known && cross_len(h, items[i]->size()).is_fill())
                return Limits{make(h, main_min, max_cross), make(h, main_max, max_cross)};
            return Limits{make(h, main_min, 0), make(h, main_max, max_cross)};
        };
        // Where a column's child starts, while every child above it has its height: lists
        // inside it learn their place in a scrollable's content.
        std::optional<float> top = h || first_gives_way ? std::nullopt : std::optional<float>(padding.top);
        for (std::size_t k = 0; k < n; ++k) {
            // With first_gives_way the last child is measured first, so the earlier ones get what
            // it leaves. Nodes are stored by index, so the order on screen stays the same.
            const std::size_t i = first_gives_way ? n - 1 - k : k;
            const Lengths len = items[i]->size();
            float f = main_len(h, len).fill_factor();
            // Children that fill wait for the second pass, which knows what is left. Without a
            // bound on the main axis there is no rest to share, so they are measured here like the
            // others.
            if (f > 0 && !std::isinf(max_main)) {
                fill_total += f;
                // This child's height is not known until the second pass, so neither is the start
                // of any child after it.
                top.reset();
                continue;
            }
            // A row's children share the width that is left: a text wraps or is cut to
            // fit. A column's children take the height they need however little is
            // left, and run past the column's end rather than onto each other (whoever
            // holds a column taller than its room clips it or scrolls it).
            const float main_max = h ? std::max(available, 0.0f) : kInfinity;
            {
                detail::ShiftSpan shift(top.value_or(0));
                nodes[i] = items[i]->layout(tree.children[i], r, child_limits(i, 0, main_max));
            }
            if (top) *top += main_of(h, nodes[i].size) + spacing;
            available -= main_of(h, nodes[i].size);
            // A child that fills across takes its cross size from the container, so it has no say
            // in what that size is.
            if (!cross_len(h, len).is_fill()) cross = std::max(cross, cross_of(h, nodes[i].size));
        }
        if (fill_total > 0) {
            float remaining = std::max(available, 0.0f), given = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const Lengths len = items[i]->size();
                float f = main_len(h, len).fill_factor();
                if (f <= 0) continue;
                // Shares are rounded down and both totals shrink as they are given out, so the
                // rounding loss passes to later children. With 100.5 left and three factors of 1,
                // the shares are 33, 33 and 34, and the last one gets the remaining 0.5 on top.
                float share = std::floor(remaining * f / fill_total);
                given += share;
                fill_total -= f;
                remaining -= share;
                if (fill_total <= 0) share += remaining;  // the last one takes the rounding rest
                nodes[i] = items[i]->layout(tree.children[i], r, child_limits(i, share, share));
                if (!cross_len(h, len).is_fill()) cross = std::max(cross, cross_of(h, nodes[i].size));
            }
        }
        float main_total = total_spacing;
        for (const auto& nd : nodes) main_total += main_of(h, nd.size);
        // The size the content asks for, padding included. It is passed to resolve along with the
        // container's own lengths and limits.
        Size intrinsic = make(h, main_total, cross);
        intrinsic.width += padding.horizontal();
        intrinsic.height += padding.vertical();
        Size size = lim.resolve(own.width, own.height, intrinsic);
        const float inner_cross = cross_of(h, size) - (h ? padding.vertical() : padding.horizontal());
        float at = padding.top;
        // Only now is the cross size settled, so the children that fill across are laid out again
        // at exactly that size. Their main size is pinned to the one already measured, which keeps
        // the totals above valid. When cross_known holds, the earlier passes did this already.
        for (std::size_t i = 0; i < n && !cross_known; ++i) {
            const float m = main_of(h, nodes[i].size);
            if (cross_len(h, items[i]->size()).is_fill()) {
                detail::ShiftSpan shift(h ? 0 : at);
                Limits cl{make(h, m, inner_cross), make(h, m, inner_cross)};
                nodes[i] = items[i]->layout(tree.children[i], r, cl);
            }
            at += m + spacing;
        }
        // Positions are relative to this widget's own corner and grow along the main axis, which
        // the binary search in visible depends on.
        float pos = h ? padding.left : padding.top;
        for (std::size_t i = 0; i < n; ++i) {
            float off = align_offset(align, inner_cross - cross_of(h, nodes[i].size));
            if (h)
                nodes[i].move_to({pos, padding.top + off});
            else
                nodes[i].move_to({padding.left + off, pos});
            pos += main_of(h, nodes[i].size) + spacing;
        }
        return Node(size, std::move(nodes));
    }

    // Children in a range of the layout that can meet `area`: rows are laid out in
    // order along the main axis, so a binary search finds the first one.
    std::pair<std::size_t, std::size_t> visible(const Layout& layout, const Rect& area) const {
        const std::size_t n = layout.child_count();
        Rect b = layout.bounds();
        const auto& kids = layout.node().children;
        // The area is in the same coordinates as the layout's bounds, while child nodes are placed
        // relative to this widget, so its origin is taken off first.
        float lo = horizontal ? area.x - b.x : area.y - b.y;
        float hi = horizontal ? area.right() - b.x : area.bottom() - b.y;
        auto first = std::partition_point(kids.begin(), kids.end(), [&](const Node& nd) {
            return (horizontal ? nd.position.x + nd.size.width : nd.position.y + nd.size.height) < lo;
        });
        std::size_t start = static_cast<std::size_t>(first - kids.begin());
        // Children that only touch the area are included. With four rows 20 high and no spacing,
        // an area from 25 to 45 gives {1, 3}: row 1 is the first to end at or past 25, and row 3
        // starts at 60, past 45.
        std::size_t end = start;
        while (end < n && (horizontal ? kids[end].position.x : kids[end].position.y) <= hi) ++end;
        return {start, end};
    }

    void draw(const Tree& tree, Renderer& r, const Theme& theme, const DrawStyle& style, const Layout& layout,
              const Cursor& cursor, const Rect& viewport) const override {
        Rect b = layout.bounds();
        if (!b.intersects(viewport)) return;
        Rect vp = viewport;
        // The clip also narrows the viewport handed on, so children outside the box are skipped.
        // The push here needs the pop at the end, so no return may come between them.
        if (clip) {
            r.push_clip(b);
            vp = vp.intersection(b);
        }
        auto [start, end] = visible(layout, vp);
        for (std::size_t i = start; i < end; ++i) {
            Layout cl = layout.child(i);
            // The range looks at the main axis alone and lets in children that merely touch, so
            // each one is tested against the full rect as well.
            if (cl.bounds().intersects(vp)) items[i]->draw(tree.children[i], r, theme, style, cl, cursor, vp);
        }
        if (clip) r.pop_clip();
    }
    void operate(Tree& tree, const Layout& layout, Renderer& r, Operation& op) const override {
        children::operate(items, tree, layout, r, op);
    }
    Status on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Renderer& r,
                    Shell& shell, const Rect& viewport) const override {
        Status s = Status::Ignored;
        std::size_t start = 0, end = std::min(items.size(), layout.child_count());
        // Pointer moves and wheels matter only where the pointer can be: skip what is
        // scrolled out of sight. Presses, releases and keys reach every child.
        if (std::holds_alternative<event::MouseMoved>(event) || std::holds_alternative<event::WheelScrolled>(event)) {
            auto [a, b] = visible(layout, viewport);
            start = a;
            // The range counts the layout's children, so it is cut again to the number of items.
            end = std::min(end, b);
        }
        // A capture does not stop the loop: the children after it still get the event, and one
        // capture is enough for the result to be Captured.
        for (std::size_t i = start; i < end; ++i)
            s = merge(s, items[i]->on_event(tree.children[i], event, layout.child(i), cursor, r, shell, viewport));
        return s;
    }
    Interaction mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor, const Rect& viewport,
                                  Renderer& r) const override {
        if (!cursor.position) return Interaction::None;
        // A rect one pixel in size stands for the pointer, so the same search that finds visible
        // children finds those near it. The exact test is is_over below.
        Rect probe{cursor.position->x, cursor.position->y, 1, 1};
        auto [start, end] = visible(layout, probe);
        Interaction best = Interaction::None;
        for (std::size_t i = start; i < end; ++i) {
            Layout cl = layout.child(i);
            // Where children overlap, the later enumerator wins: Text beats Pointer, and None
            // loses to all the others.
            if (cursor.is_over(cl.bounds()))
                best = std::max(best, items[i]->mouse_interaction(tree.children[i], cl, cursor, viewport, r));
        }
        return best;
    }
    std::unique_ptr<Overlay> overlay(Tree& tree, const Layout& layout, Renderer& r, Vector t) const override {
        return children::overlay(items, tree, layout, r, t);
    }
};

Flex::Flex(bool horizontal, std::vector<AnyElement> children) : w_(std::make_shared<FlexWidget>()) {
    w_->horizontal = horizontal;
    w_->items.reserve(children.size());
    // An element without a widget is replaced by an empty one, here and in both push methods, so
    // the rest of the code can use each item without a null check.
    for (auto& c : children) w_->items.push_back(c.widget() ? c.widget() : empty_widget());
}
Flex& Flex::push(AnyElement child) {
    unshared(w_)->items.push_back(child.widget() ? child.widget() : empty_widget());
    return *this;
}
// In these setters the comma operator makes the assignment first and then returns the builder, so
// that calls can be chained.
Flex& Flex::spacing(float px) { return unshared(w_)->spacing = px, *this; }
Flex& Flex::padding(Padding p) { return unshared(w_)->padding = p, *this; }
Flex& Flex::width(Length w) { return unshared(w_)->width = w, *this; }
Flex& Flex::height(Length h) { return unshared(w_)->height = h, *this; }
Flex& Flex::max_width(float px) { return unshared(w_)->max_width = px, *this; }
Flex& Flex::align(Align a) { return unshared(w_)->align = a, *this; }
Flex& Flex::clip(bool on) { return unshared(w_)->clip = on, *this; }
Flex& Flex::first_gives_way(bool on) { return unshared(w_)->first_gives_way = on, *this; }
WidgetPtr Flex::erase() const { return w_; }

// The base starts with no children because it knows nothing of keys; each child goes in through
// push together with its key. Setting `keyed` here covers an empty list too, for which push is not
// called.
KeyedColumn::KeyedColumn(std::vector<std::pair<std::uint64_t, AnyElement>> children) : Flex(false, {}) {
    w_->keyed = true;
    w_->items.reserve(children.size());
    w_->keys.reserve(children.size());
    for (auto& [k, c] : children) push(k, std::move(c));
}

KeyedColumn& KeyedColumn::push(std::uint64_t key, AnyElement child) {
    FlexWidget& w = *unshared(w_);
    // A KeyedColumn made by the default constructor starts out as a plain column and becomes keyed
    // with its first child. The key and the item are added together to keep the two lists the same
    // length.
    w.keyed = true;
    w.keys.push_back(key);
    w.items.push_back(child.widget() ? child.widget() : empty_widget());
    return *this;
}

}  // namespace kit
