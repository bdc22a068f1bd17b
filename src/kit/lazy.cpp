#include "kit/lazy.h"

#include "kit/describe.h"

namespace kit {

namespace {

struct LazyState final : State {
    std::uint64_t hash = 0;
    WidgetPtr content;
    Lengths lengths;
    // The content's own layout, kept while the hash and the limits stay.
    bool laid_out = false;
    Limits limits;
    Node node;
    // The content showed no overlay, and nothing has happened to it since.
    bool no_overlay = false;
    // The content let the last event pass untouched: nothing in it is pressed, focused
    // or dragged, so events not aimed at it (keys, presses elsewhere) can skip it.
    bool idle = false;
};

bool same(const Limits& a, const Limits& b) {
    return a.min.width == b.min.width && a.min.height == b.min.height && a.max.width == b.max.width &&
           a.max.height == b.max.height;
}

}  // namespace

class LazyWidget final : public Widget {
public:
    std::uint64_t hash = 0;
    std::function<AnyElement()> build;
    // The content this widget stands for: built on first need, or taken over from the
    // state when the hash matches.
    mutable WidgetPtr built;
    mutable Lengths lengths;

    const WidgetPtr& content() const {
        if (!built) {
            built = build().widget();
            if (!built) built = empty_widget();
            lengths = built->size();
        }
        return built;
    }
    // The content's state tree is the only child of this node; its layout lives in
    // the state, and this node is a leaf of the same size.
    Layout content_layout(const Tree& tree, const Layout& layout) const {
        Rect b = layout.bounds();
        return Layout(tree.state_as<LazyState>().node, {b.x, b.y});
    }

    Lengths size() const override {
        content();
        return lengths;
    }
    Tag tag() const override { return Tag::of<LazyState>(); }
    // The content as last built stands in for the lazy node.
    void describe(const Tree& tree, const Layout& layout, Description& out) const override {
        const auto& st = tree.state_as<LazyState>();
        const WidgetPtr& c = st.content ? st.content : content();
        c->describe(tree.children[0], content_layout(tree, layout), out);
    }
    std::unique_ptr<State> state() const override {
        auto s = std::make_unique<LazyState>();
        s->hash = hash;
        s->content = content();
        s->lengths = lengths;
        return s;
    }
    std::vector<Tree> children() const override { return children::one(*content()); }
    void diff(Tree& tree) const override {
        auto& st = tree.state_as<LazyState>();
        if (st.hash == hash && st.content) {
            built = st.content;
            lengths = st.lengths;
            return;
        }
        st.hash = hash;
        st.content = content();
        st.lengths = lengths;
        st.laid_out = false;
        st.no_overlay = false;
        st.idle = false;
        tree.children[0].diff(*st.content);
    }
    Node layout(Tree& tree, Renderer& r, const Limits& limits) const override {
        auto& st = tree.state_as<LazyState>();
        if (!st.laid_out || !same(st.limits, limits)) {
            st.node = content()->layout(tree.children[0], r, limits);
            st.node.position = {0, 0};
            st.limits = limits;
            st.laid_out = true;
        }
        return Node(st.node.size);
    }
    void draw(const Tree& tree, Renderer& r, const Theme& theme, const DrawStyle& style, const Layout& layout,
              const Cursor& cursor, const Rect& viewport) const override {
        content()->draw(tree.children[0], r, theme, style, content_layout(tree, layout), cursor, viewport);
    }
    void operate(Tree& tree, const Layout& layout, Renderer& r, Operation& op) const override {
        const std::optional<std::size_t> before = op.changes();
        content()->operate(tree.children[0], content_layout(tree, layout), r, op);
        // The walk that takes a layout's reports changes nothing inside, nor does one that
        // changed no widget in here (a scroll aimed elsewhere): the caches hold.
        if (op.reports() || (before && op.changes() == before)) return;
        auto& st = tree.state_as<LazyState>();
        st.no_overlay = false;
        st.laid_out = false;
        st.idle = false;
    }
    Status on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Renderer& r,
                    Shell& shell, const Rect& viewport) const override {
        auto& st = tree.state_as<LazyState>();
        const bool aimed = is_mouse_event(event) && cursor.is_over(layout.bounds());
        if (st.idle && !aimed) return Status::Ignored;
        const bool redraw = shell.redraw_requested(), relayout = shell.layout_invalidated();
        const std::size_t published = shell.messages().size();
        Status s =
            content()->on_event(tree.children[0], event, content_layout(tree, layout), cursor, r, shell, viewport);
        // State changes inside (a caret, an opened menu) may change the layout or overlay.
        if (!relayout && shell.layout_invalidated()) st.laid_out = false;
        const bool touched = s == Status::Captured || shell.messages().size() != published ||
                             (!redraw && shell.redraw_requested()) || (!relayout && shell.layout_invalidated());
        if (touched) st.no_overlay = false;
        st.idle = !touched;
        return s;
    }
    Interaction mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor, const Rect& viewport,
                                  Renderer& r) const override {
        return content()->mouse_interaction(tree.children[0], content_layout(tree, layout), cursor, viewport, r);
    }
    std::unique_ptr<Overlay> overlay(Tree& tree, const Layout& layout, Renderer& r, Vector t) const override {
        auto& st = tree.state_as<LazyState>();
        if (st.no_overlay) return nullptr;
        auto o = content()->overlay(tree.children[0], content_layout(tree, layout), r, t);
        st.no_overlay = o == nullptr;
        return o;
    }
};

Lazy::Lazy(std::uint64_t hash, std::function<AnyElement()> build) : w_(std::make_shared<LazyWidget>()) {
    w_->hash = hash;
    w_->build = std::move(build);
}

WidgetPtr Lazy::erase() const { return w_; }

}  // namespace kit
