/*
 * Places layers over one another and routes the pointer among them. The first layer drives the
 * size and the later ones are laid out within it. Drawing runs from first to last, so later layers
 * cover earlier ones, while events, the pointer shape and overlays are worked out from last to
 * first. A layer occupies the pointer when its mouse_interaction gives anything but None, and the
 * layers below it are then handed an empty cursor.
 */
#include "kit/stack.h"

#include "kit/describe.h"

namespace kit {

class StackWidget final : public Widget {
public:
    // The index ties a layer to its state and its layout: layer i uses tree.children[i] and
    // layout.child(i), so all three must keep the same order.
    std::vector<WidgetPtr> layers;
    Length width = Shrink;
    Length height = Shrink;

    Lengths size() const override { return children::fluid({width, height}, layers); }
    void describe(const Tree& tree, const Layout& layout, Description& out) const override {
        auto scope = out.add("stack", "", std::nullopt, layout.bounds());
        // Stops at the shortest of the three, so a tree or layout with fewer entries than there
        // are layers is not read past its end.
        const std::size_t n = std::min({layers.size(), tree.children.size(), layout.child_count()});
        for (std::size_t i = 0; i < n; ++i) out.child(*layers[i], tree.children[i], layout.child(i));
    }
    std::vector<Tree> children() const override {
        std::vector<Tree> c;
        for (const auto& w : layers) c.push_back(Tree::of(*w));
        return c;
    }
    void diff(Tree& tree) const override { tree.diff_children(layers); }
    Node layout(Tree& tree, Renderer& r, const Limits& limits) const override {
        // Taken from size() and not from the two fields, so that layout works with the same
        // lengths the parent is told.
        Lengths own = size();
        Limits lim = limits.width(own.width).height(own.height);
        std::vector<Node> nodes;
        if (layers.empty()) return Node(lim.resolve(own.width, own.height, {}));
        nodes.push_back(layers[0]->layout(tree.children[0], r, lim.loosened()));
        Size size = lim.resolve(own.width, own.height, nodes[0].size);
        // Later layers cannot enlarge the stack: if the first one leads to 200 by 100, that is the
        // limit given to each of the others.
        Limits upper = Limits::loose(size);
        for (std::size_t i = 1; i < layers.size(); ++i) nodes.push_back(layers[i]->layout(tree.children[i], r, upper));
        return Node(size, std::move(nodes));
    }
    // The cursor as layer `i` sees it: none where a layer above occupies the pointer.
    Cursor cursor_for(std::size_t i, const Tree& tree, const Layout& layout, const Cursor& cursor, const Rect& viewport,
                      Renderer& r) const {
        if (!cursor.position) return cursor;
        // Only layers above i are asked. With three layers and the pointer on something
        // interactive in layer 1, layers 0 and 1 differ: 0 gets an empty cursor, 1 keeps the real
        // one.
        for (std::size_t j = i + 1; j < layers.size(); ++j) {
            Layout lj = layout.child(j);
            if (cursor.is_over(lj.bounds()) &&
                layers[j]->mouse_interaction(tree.children[j], lj, cursor, viewport, r) != Interaction::None)
                return Cursor{};
        }
        return cursor;
    }
    void draw(const Tree& tree, Renderer& r, const Theme& theme, const DrawStyle& style, const Layout& layout,
              const Cursor& cursor, const Rect& viewport) const override {
        if (!layout.bounds().intersects(viewport)) return;
        for (std::size_t i = 0; i < layers.size(); ++i)
            layers[i]->draw(tree.children[i], r, theme, style, layout.child(i),
                            cursor_for(i, tree, layout, cursor, viewport, r), viewport);
    }
    void operate(Tree& tree, const Layout& layout, Renderer& r, Operation& op) const override {
        children::operate(layers, tree, layout, r, op);
    }
    Status on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Renderer& r,
                    Shell& shell, const Rect& viewport) const override {
        const bool mouse = is_mouse_event(event);
        Status status = Status::Ignored;
        Cursor c = cursor;
        for (std::size_t k = layers.size(); k-- > 0;) {
            Layout lk = layout.child(k);
            // Every layer sees the event (a press elsewhere must still end); the pointer
            // stays with the topmost layer that takes or occupies it.
            Status s = layers[k]->on_event(tree.children[k], event, lk, c, r, shell, viewport);
            // Checked after the layer has handled the event, so its answer reflects any state the
            // event just changed. Clearing c affects only the layers still to come, and events
            // that are not mouse events leave it alone.
            if (mouse && c.position &&
                (s == Status::Captured ||
                 (c.is_over(lk.bounds()) &&
                  layers[k]->mouse_interaction(tree.children[k], lk, c, viewport, r) != Interaction::None)))
                c = Cursor{};
            status = merge(status, s);
        }
        return status;
    }
    Interaction mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor, const Rect& viewport,
                                  Renderer& r) const override {
        for (std::size_t k = layers.size(); k-- > 0;) {
            Layout lk = layout.child(k);
            if (!cursor.is_over(lk.bounds())) continue;
            Interaction i = layers[k]->mouse_interaction(tree.children[k], lk, cursor, viewport, r);
            if (i != Interaction::None) return i;
        }
        return Interaction::None;
    }
    std::unique_ptr<Overlay> overlay(Tree& tree, const Layout& layout, Renderer& r, Vector t) const override {
        // The topmost layer's overlay wins.
        for (std::size_t k = layers.size(); k-- > 0;)
            if (auto o = layers[k]->overlay(tree.children[k], layout.child(k), r, t)) return o;
        return nullptr;
    }
};

Stack::Stack(std::vector<AnyElement> layers) : w_(std::make_shared<StackWidget>()) {
    // An element without a widget becomes an empty one, because the methods above dereference each
    // layer unchecked.
    for (auto& l : layers) w_->layers.push_back(l.widget() ? l.widget() : empty_widget());
}
Stack& Stack::push(AnyElement layer) {
    unshared(w_)->layers.push_back(layer.widget() ? layer.widget() : empty_widget());
    return *this;
}
Stack& Stack::width(Length w) { return unshared(w_)->width = w, *this; }
Stack& Stack::height(Length h) { return unshared(w_)->height = h, *this; }
WidgetPtr Stack::erase() const { return w_; }

}  // namespace kit
