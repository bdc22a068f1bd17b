/*
 * Puts one child in a box that sizes, pads, aligns, styles and optionally clips it. Container
 * writes the settings into a shared ContainerWidget, whose BoxLayout does the sizing. The other
 * widget calls are passed to the child with its own state, tree.children[0], and its own place,
 * layout.child(0). With clip on, drawing is cut to the bounds and the child is handed an empty
 * cursor while the real one is outside them.
 */
#include "kit/container.h"

#include "kit/box.h"
#include "kit/describe.h"

namespace kit {

class ContainerWidget final : public Widget {
public:
    WidgetPtr content;
    BoxLayout box;
    bool clip = false;
    ContainerStyleFn style;

    Lengths size() const override { return box.fluid(content->size()); }
    void describe(const Tree& tree, const Layout& layout, Description& out) const override {
        auto scope = out.add("container", "", std::nullopt, layout.bounds());
        out.child(*content, tree.children[0], layout.child(0));
    }
    // Makes the single child tree that the other methods index as children[0].
    std::vector<Tree> children() const override { return children::one(*content); }
    void diff(Tree& tree) const override { tree.diff_children({content}); }
    Node layout(Tree& tree, Renderer& r, const Limits& limits) const override {
        // The child is laid out from within box.layout, under the limits that hands to the
        // callback, not the container's own.
        return box.layout(size(), limits, [&](const Limits& l) { return content->layout(tree.children[0], r, l); });
    }
    void draw(const Tree& tree, Renderer& r, const Theme& theme, const DrawStyle& style_in, const Layout& layout,
              const Cursor& cursor, const Rect& viewport) const override {
        Rect b = layout.bounds();
        if (!b.intersects(viewport)) return;
        // A copy, so that a text colour from the style reaches the child but not the caller's
        // other widgets.
        DrawStyle inner = style_in;
        if (style) {
            ContainerStyle s = style(theme);
            // A border without a background still needs the fill call, so the background falls
            // back to transparent; with neither, nothing is painted.
            if (s.background || s.border.width > 0) r.fill(b, s.background.value_or(Color::transparent()), s.border);
            if (s.text_color) inner.text_color = *s.text_color;
        }
        Rect vp = viewport;
        if (clip) {
            r.push_clip(b);
            // Narrowed as well as clipped, so a child that tests its bounds against the viewport
            // can skip what the clip would hide: of content 300 high in a container 100 high, only
            // the first 100 count.
            vp = vp.intersection(b);
        }
        // Parts of the child may lie beyond the clip; without the empty cursor they could light up
        // under a pointer outside the container.
        content->draw(tree.children[0], r, theme, inner, layout.child(0),
                      clip && !cursor.is_over(b) ? Cursor{} : cursor, vp);
        if (clip) r.pop_clip();
    }
    void operate(Tree& tree, const Layout& layout, Renderer& r, Operation& op) const override {
        content->operate(tree.children[0], layout.child(0), r, op);
    }
    Status on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Renderer& r,
                    Shell& shell, const Rect& viewport) const override {
        // The same rule as in draw, so that hidden parts of the child take no clicks. The event is
        // still passed on, since the child may need it wherever the cursor is.
        Cursor c = clip && !cursor.is_over(layout.bounds()) ? Cursor{} : cursor;
        return content->on_event(tree.children[0], event, layout.child(0), c, r, shell, viewport);
    }
    Interaction mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor, const Rect& viewport,
                                  Renderer& r) const override {
        return content->mouse_interaction(tree.children[0], layout.child(0), cursor, viewport, r);
    }
    std::unique_ptr<Overlay> overlay(Tree& tree, const Layout& layout, Renderer& r, Vector t) const override {
        return content->overlay(tree.children[0], layout.child(0), r, t);
    }
};

Container::Container(AnyElement content) : w_(std::make_shared<ContainerWidget>()) {
    // An element without a widget gets an empty one, because the methods above use content without
    // a null check.
    w_->content = content.widget() ? content.widget() : empty_widget();
}
Container& Container::width(Length w) { return unshared(w_)->box.width = w, *this; }
Container& Container::height(Length h) { return unshared(w_)->box.height = h, *this; }
Container& Container::max_width(float px) { return unshared(w_)->box.max_width = px, *this; }
Container& Container::max_height(float px) { return unshared(w_)->box.max_height = px, *this; }
Container& Container::padding(Padding p) { return unshared(w_)->box.padding = p, *this; }
Container& Container::align_x(Align a) { return unshared(w_)->box.align_x = a, *this; }
Container& Container::align_y(Align a) { return unshared(w_)->box.align_y = a, *this; }
Container& Container::clip(bool on) { return unshared(w_)->clip = on, *this; }
Container& Container::style(ContainerStyleFn f) { return unshared(w_)->style = std::move(f), *this; }
Container& Container::style(ContainerStyle s) {
    // The style is captured by value and the theme ignored, so it stays the same when the theme
    // changes.
    unshared(w_)->style = [s](const Theme&) { return s; };
    return *this;
}
WidgetPtr Container::erase() const { return w_; }

}  // namespace kit
