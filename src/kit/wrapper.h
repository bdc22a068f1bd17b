/*
 * Passes each widget operation on to one wrapped widget, so a subclass overrides just what it
 * changes. The wrapper has a tree level of its own: its tree's first child belongs to the content,
 * and calls that carry a tree pass that child on. Layout has no such level, as the content's node
 * is returned as it is. children() and diff() keep the tree in the shape the other calls index
 * into.
 */
#pragma once
// Inside the kit: a widget around one child that forwards every operation to it.
// Wrappers override the few operations they change.

#include "kit/describe.h"
#include "kit/widget.h"

namespace kit {

class Wrapper : public Widget {
public:
    explicit Wrapper(WidgetPtr content) : content_(std::move(content)) {}

    Lengths size() const override { return content_->size(); }
    Lengths size_hint() const override { return content_->size_hint(); }
    // children[0] is read unchecked, so the tree must already hold the content's child. An
    // override that puts the content's node inside another must also override the calls below that
    // take a layout, since they pass it on unchanged.
    Node layout(Tree& tree, Renderer& r, const Limits& limits) const override {
        return content_->layout(tree.children[0], r, limits);
    }
    // The wrapper's node is the content's; the content's tree is the only child.
    void draw(const Tree& tree, Renderer& r, const Theme& theme, const DrawStyle& style, const Layout& layout,
              const Cursor& cursor, const Rect& viewport) const override {
        content_->draw(tree.children[0], r, theme, style, layout, cursor, viewport);
    }
    std::vector<Tree> children() const override { return children::one(*content_); }
    void diff(Tree& tree) const override { tree.diff_children({content_}); }
    void operate(Tree& tree, const Layout& layout, Renderer& r, Operation& op) const override {
        content_->operate(tree.children[0], layout, r, op);
    }
    Status on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Renderer& r,
                    Shell& shell, const Rect& viewport) const override {
        return content_->on_event(tree.children[0], event, layout, cursor, r, shell, viewport);
    }
    Interaction mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor, const Rect& viewport,
                                  Renderer& r) const override {
        return content_->mouse_interaction(tree.children[0], layout, cursor, viewport, r);
    }
    std::unique_ptr<Overlay> overlay(Tree& tree, const Layout& layout, Renderer& r, Vector t) const override {
        return content_->overlay(tree.children[0], layout, r, t);
    }
    void describe(const Tree& tree, const Layout& layout, Description& out) const override {
        out.child(*content_, tree.children[0], layout);
    }

protected:
    WidgetPtr content_;
};

}  // namespace kit
