#pragma once
// A widget that is its content to the tree: every call goes on to the content, with the
// same node (a Wrapper, wrapper.h, holds its content's node as its one child instead). A
// widget that changes one thing about its content (whether it is drawn, what it
// publishes) derives from it and overrides only that.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kit/widget.h"

namespace kit {

class PassThrough : public Widget {
public:
    explicit PassThrough(WidgetPtr content) : content_(std::move(content)) {}

    Lengths size() const override { return content_->size(); }
    void describe(const Tree& tree, const Layout& layout, Description& out) const override {
        content_->describe(tree, layout, out);
    }
    Lengths size_hint() const override { return content_->size_hint(); }
    Node layout(Tree& tree, Renderer& r, const Limits& limits) const override {
        return content_->layout(tree, r, limits);
    }
    void draw(const Tree& tree, Renderer& r, const Theme& theme, const DrawStyle& style, const Layout& layout,
              const Cursor& cursor, const Rect& viewport) const override {
        content_->draw(tree, r, theme, style, layout, cursor, viewport);
    }
    Tag tag() const override { return content_->tag(); }
    std::unique_ptr<State> state() const override { return content_->state(); }
    std::vector<Tree> children() const override { return content_->children(); }
    void diff(Tree& tree) const override { content_->diff(tree); }
    std::optional<WidgetId> id() const override { return content_->id(); }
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
    std::unique_ptr<Overlay> overlay(Tree& tree, const Layout& layout, Renderer& r, Vector t) const override {
        return content_->overlay(tree, layout, r, t);
    }

protected:
    const Widget& content() const { return *content_; }

private:
    WidgetPtr content_;
};

}  // namespace kit
