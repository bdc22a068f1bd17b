/*
 * Puts off calling a builder until a layout finds the element's place near the visible span. The
 * sign that the content exists is the single child of the tree node, which layout() alone adds;
 * diff() then carries that child over to the next widget's content. Drawing, events and the other
 * passes forward to the child, and do nothing while the tree or the layout lacks it.
 */
#include "kit/in_view.h"

#include <cmath>

#include "kit/describe.h"
#include "kit/list.h"

namespace kit {

namespace {

// Built within this distance of the view, so that a small scroll finds it made.
constexpr float kReach = 400;

// Empty on purpose: it gives the node a tag of its own, while the content's state lives in the
// child tree.
struct InViewState final : State {};

}  // namespace

class InViewWidget final : public Widget {
public:
    float height = 0;
    std::function<AnyElement()> build;
    mutable WidgetPtr built;

    // Runs the builder on the first call and keeps the result for this widget object. A null
    // result becomes the empty widget, so callers dereference without a check.
    const WidgetPtr& content() const {
        if (!built) {
            built = build().widget();
            if (!built) built = empty_widget();
        }
        return built;
    }
    static bool made(const Tree& tree) { return !tree.children.empty(); }

    Lengths size() const override { return {Fill, Length::fixed(height)}; }
    Tag tag() const override { return Tag::of<InViewState>(); }
    std::unique_ptr<State> state() const override { return std::make_unique<InViewState>(); }
    std::vector<Tree> children() const override { return {}; }
    // Builds at once when the old tree has its child, even if the element is now out of view;
    // otherwise the builder is not touched.
    void diff(Tree& tree) const override {
        if (made(tree)) tree.children[0].diff(*content());
    }

    Node layout(Tree& tree, Renderer& r, const Limits& limits) const override {
        if (!made(tree)) {
            // With no span published the content counts as near and is built.
            bool near = true;
            if (auto* span = detail::visible_span()) {
                span->used = true;
                // The span is measured from this element's top edge. At height 20, a span starting
                // at 700 gives 700 - 400 = 300 > 20, so it stays unbuilt; one starting at 410
                // gives 10 and builds it.
                near = span->bottom + kReach >= 0 && span->top - kReach <= height;
            }
            if (!near) return Node(limits.resolve(Fill, Length::fixed(height), {0, height}));
            tree.children.push_back(Tree::of(*content()));
        }
        // From here on the content's own size counts, not `height`.
        Node c = content()->layout(tree.children[0], r, limits);
        const Size size = c.size;
        std::vector<Node> kids;
        kids.push_back(std::move(c));
        return Node(size, std::move(kids));
    }

    void describe(const Tree& tree, const Layout& layout, Description& out) const override {
        if (made(tree) && layout.child_count() > 0) out.child(*content(), tree.children[0], layout.child(0));
    }
    void draw(const Tree& tree, Renderer& r, const Theme& theme, const DrawStyle& style, const Layout& layout,
              const Cursor& cursor, const Rect& viewport) const override {
        if (made(tree) && layout.child_count() > 0)
            content()->draw(tree.children[0], r, theme, style, layout.child(0), cursor, viewport);
    }
    void operate(Tree& tree, const Layout& layout, Renderer& r, Operation& op) const override {
        if (made(tree) && layout.child_count() > 0) content()->operate(tree.children[0], layout.child(0), r, op);
    }
    Status on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Renderer& r,
                    Shell& shell, const Rect& viewport) const override {
        if (!made(tree) || layout.child_count() == 0) return Status::Ignored;
        return content()->on_event(tree.children[0], event, layout.child(0), cursor, r, shell, viewport);
    }
    Interaction mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor, const Rect& viewport,
                                  Renderer& r) const override {
        if (!made(tree) || layout.child_count() == 0) return Interaction::None;
        return content()->mouse_interaction(tree.children[0], layout.child(0), cursor, viewport, r);
    }
    std::unique_ptr<Overlay> overlay(Tree& tree, const Layout& layout, Renderer& r, Vector t) const override {
        if (!made(tree) || layout.child_count() == 0) return nullptr;
        return content()->overlay(tree.children[0], layout.child(0), r, t);
    }
};

InView::InView(float height, std::function<AnyElement()> build) : w_(std::make_shared<InViewWidget>()) {
    w_->height = height;
    w_->build = std::move(build);
}

WidgetPtr InView::erase() const { return w_; }

}  // namespace kit
