#include "ui/hideable.h"

#include "kit/describe.h"

namespace ui::hideable {

namespace {

using namespace kit;

class HideableWidget final : public Widget {
public:
    HideableWidget(WidgetPtr content, bool visible) : content_(std::move(content)), visible_(visible) {}

    Lengths size() const override { return content_->size(); }
    // Hidden content is not there for a reader.
    void describe(const Tree& tree, const Layout& layout, Description& out) const override {
        if (visible_) content_->describe(tree, layout, out);
    }
    Lengths size_hint() const override { return content_->size_hint(); }
    // Hidden content keeps its space.
    Node layout(Tree& tree, Renderer& r, const Limits& limits) const override {
        return content_->layout(tree, r, limits);
    }
    void draw(const Tree& tree, Renderer& r, const Theme& theme, const DrawStyle& style, const Layout& layout,
              const Cursor& cursor, const Rect& viewport) const override {
        if (visible_) content_->draw(tree, r, theme, style, layout, cursor, viewport);
    }
    Tag tag() const override { return content_->tag(); }
    std::unique_ptr<State> state() const override { return content_->state(); }
    std::vector<Tree> children() const override { return content_->children(); }
    void diff(Tree& tree) const override { content_->diff(tree); }
    std::optional<WidgetId> id() const override { return content_->id(); }
    // Focus and scrolling reach the content while hidden too.
    void operate(Tree& tree, const Layout& layout, Renderer& r, Operation& op) const override {
        content_->operate(tree, layout, r, op);
    }
    Status on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Renderer& r,
                    Shell& shell, const Rect& viewport) const override {
        return content_->on_event(tree, event, layout, cursor, r, shell, viewport);
    }
    Interaction mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor, const Rect& viewport,
                                  Renderer& r) const override {
        return content_->mouse_interaction(tree, layout, cursor, viewport, r);
    }
    // No menu of hidden content stays on screen.
    std::unique_ptr<Overlay> overlay(Tree& tree, const Layout& layout, Renderer& r, Vector t) const override {
        return visible_ ? content_->overlay(tree, layout, r, t) : nullptr;
    }

private:
    WidgetPtr content_;
    bool visible_;
};

}  // namespace

kit::WidgetPtr make_widget(kit::WidgetPtr content, bool visible) {
    return std::make_shared<HideableWidget>(content ? std::move(content) : kit::empty_widget(), visible);
}

}  // namespace ui::hideable
