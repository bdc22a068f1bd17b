/*
 * Flows children from left to right and starts a new line when the next one doesn't fit. Layout
 * measures each child at its natural width, packs lines from those widths, then lays each child
 * out again with its final share of the line. The other calls pair widgets, state nodes and laid
 * out nodes by index, so all three must keep the same order. The builder methods at the end edit
 * the widget in place until it is shared, then work on a copy.
 */
#include "kit/wrap.h"

#include <algorithm>
#include <cmath>

#include "kit/describe.h"

namespace kit {

namespace {

// Widths within this of the line's room still fit: text measures in fractions.
constexpr float kFitSlack = 0.01f;

}  // namespace

class WrapWidget final : public Widget {
public:
    std::vector<WidgetPtr> items;
    float spacing = 0;
    float line_spacing = 0;
    Length width = Shrink;
    Align align = Align::Start;

    // One filling child is enough to make the wrap fill its width. The height always shrinks, as
    // it follows from the lines.
    Lengths size() const override {
        Length w = width;
        for (const auto& item : items) w = w.fluid_with(item->size_hint().width);
        return {w, Shrink};
    }
    void describe(const Tree& tree, const Layout& layout, Description& out) const override {
        auto scope = out.add("wrap", "", std::nullopt, layout.bounds());
        const std::size_t n = std::min({items.size(), tree.children.size(), layout.child_count()});
        for (std::size_t i = 0; i < n; ++i) out.child(*items[i], tree.children[i], layout.child(i));
    }
    std::vector<Tree> children() const override {
        std::vector<Tree> c;
        c.reserve(items.size());
        for (const auto& w : items) c.push_back(Tree::of(*w));
        return c;
    }
    void diff(Tree& tree) const override { tree.diff_children(items); }

    Node layout(Tree& tree, Renderer& r, const Limits& limits) const override {
        const Lengths own = size();
        const Limits lim = limits.width(own.width);
        const float room = lim.max.width, max_h = lim.max.height;
        const std::size_t n = items.size();
        // What each child asks for with its width unbounded, at most the whole line.
        std::vector<float> asks(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Only the width of this first pass is kept; the node is thrown away and the child is
            // laid out again below.
            const Node natural = items[i]->layout(tree.children[i], r, Limits{{0, 0}, {kInfinity, max_h}});
            asks[i] = std::min(natural.size.width, room);
        }
        std::vector<Node> nodes(n);
        float top = 0, widest = 0;
        for (std::size_t begin = 0; begin < n;) {
            // The children that fit on this line; the first one always does.
            std::size_t end = begin + 1;
            // With room 100, spacing 10 and asks of 40, 30 and 20, the second child brings used to
            // 80. The third would need 110, so it begins the next line.
            float used = asks[begin];
            while (end < n && used + spacing + asks[end] <= room + kFitSlack) used += spacing + asks[end++];
            float fill_total = 0;
            for (std::size_t i = begin; i < end; ++i) fill_total += items[i]->size().width.fill_factor();
            // An unbounded line has no leftover to share. The clamp at 0 is needed because the
            // slack lets used slightly exceed room.
            const float left = std::isinf(room) ? 0 : std::max(room - used, 0.0f);
            float line_h = 0;
            for (std::size_t i = begin; i < end; ++i) {
                const float f = items[i]->size().width.fill_factor();
                // Leftover is added on top of what a filling child asked for: 20 left over with
                // factors 1 and 3 gives them 5 and 15 more.
                const float w = asks[i] + (f > 0 && fill_total > 0 ? left * f / fill_total : 0);
                // A filling child gets its width as minimum and maximum, so it must take all of
                // it; others may come out narrower.
                nodes[i] = items[i]->layout(tree.children[i], r, Limits{{f > 0 ? w : 0, 0}, {w, max_h}});
                line_h = std::max(line_h, nodes[i].size.height);
            }
            float x = 0;
            // A separate pass, because alignment needs the final height of the line. Positions
            // advance by the widths actually laid out, not by the asks.
            for (std::size_t i = begin; i < end; ++i) {
                nodes[i].move_to({x, top + align_offset(align, line_h - nodes[i].size.height)});
                x += nodes[i].size.width + spacing;
            }
            // x ends one spacing past the last child, which is taken off again.
            widest = std::max(widest, x - spacing);
            top += line_h + line_spacing;
            begin = end;
        }
        // Removes the gap added after the last line. Without children there was none, and the
        // subtraction would give a negative height.
        const float height = n > 0 ? top - line_spacing : 0;
        return Node(lim.resolve(own.width, own.height, {widest, height}), std::move(nodes));
    }

    void draw(const Tree& tree, Renderer& r, const Theme& theme, const DrawStyle& style, const Layout& layout,
              const Cursor& cursor, const Rect& viewport) const override {
        if (!layout.bounds().intersects(viewport)) return;
        for (std::size_t i = 0; i < items.size() && i < layout.child_count(); ++i) {
            const Layout cl = layout.child(i);
            if (cl.bounds().intersects(viewport))
                items[i]->draw(tree.children[i], r, theme, style, cl, cursor, viewport);
        }
    }
    void operate(Tree& tree, const Layout& layout, Renderer& r, Operation& op) const override {
        children::operate(items, tree, layout, r, op);
    }
    Status on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Renderer& r,
                    Shell& shell, const Rect& viewport) const override {
        Status s = Status::Ignored;
        // Every child gets the event, even after one has captured it, and the results are merged.
        for (std::size_t i = 0; i < items.size() && i < layout.child_count(); ++i)
            s = merge(s, items[i]->on_event(tree.children[i], event, layout.child(i), cursor, r, shell, viewport));
        return s;
    }
    Interaction mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor, const Rect& viewport,
                                  Renderer& r) const override {
        return children::mouse_interaction(items, tree, layout, cursor, viewport, r);
    }
    std::unique_ptr<Overlay> overlay(Tree& tree, const Layout& layout, Renderer& r, Vector t) const override {
        return children::overlay(items, tree, layout, r, t);
    }
};

Wrap::Wrap(std::vector<AnyElement> children) : w_(std::make_shared<WrapWidget>()) {
    w_->items.reserve(children.size());
    // Elements without a widget become the empty one, so items never holds null and the loops need
    // no check.
    for (auto& c : children) w_->items.push_back(c.widget() ? c.widget() : empty_widget());
}
Wrap& Wrap::push(AnyElement child) {
    // If an erased element still shares the widget, unshared puts a copy into w_ first, so that
    // element keeps its old children.
    unshared(w_)->items.push_back(child.widget() ? child.widget() : empty_widget());
    return *this;
}
Wrap& Wrap::spacing(float px) { return unshared(w_)->spacing = px, *this; }
Wrap& Wrap::line_spacing(float px) { return unshared(w_)->line_spacing = px, *this; }
Wrap& Wrap::width(Length w) { return unshared(w_)->width = w, *this; }
Wrap& Wrap::align(Align a) { return unshared(w_)->align = a, *this; }
// Hands out the same object without copying. The raised use count is what makes the next builder
// call copy.
WidgetPtr Wrap::erase() const { return w_; }

}  // namespace kit
