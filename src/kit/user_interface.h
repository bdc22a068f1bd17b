#pragma once
// One window's element tree at work: its state tree kept across rebuilds, its layout,
// the event routing and the drawing. The windows of the application use it, and
// tests drive it directly.

#include <any>
#include <memory>
#include <optional>
#include <vector>

#include "kit/element.h"
#include "kit/paint.h"
#include "kit/style.h"

namespace kit {

class UserInterface {
public:
    UserInterface();
    ~UserInterface();
    UserInterface(const UserInterface&) = delete;
    UserInterface& operator=(const UserInterface&) = delete;

    // Replaces the element tree; widget state is kept where the new tree matches.
    void rebuild(const AnyElement& root);
    void resize(Size size);
    Size size() const { return size_; }
    // Lays out the tree (and any overlay) for the current size. Returns what widgets
    // report of the new layout (a scrollable's viewport, when it changed), for update.
    std::vector<std::any> relayout(Renderer& renderer);

    struct Outcome {
        Status status = Status::Ignored;
        std::vector<std::any> messages;
        bool redraw = false;
    };
    // Routes one event; mouse moves update the pointer first.
    Outcome dispatch(const Event& event, Renderer& renderer);
    void draw(Renderer& renderer, const Theme& theme, const Appearance& appearance);
    void operate(Operation& operation, Renderer& renderer);
    // Moves the keyboard focus to the next focusable widget in tree order (the previous
    // one when `forward` is false), wrapping around; with none focused, to the first
    // (last). False when the tree has nothing focusable. Tab and Shift+Tab that no
    // widget takes do this.
    bool focus_step(bool forward, Renderer& renderer);
    Interaction mouse_interaction(Renderer& renderer);
    // The caret of the focused text field as last drawn, if one has the focus.
    const std::optional<Rect>& caret() const { return caret_; }

    Layout layout() const { return Layout(node_, {0, 0}); }
    Tree& tree() {
        focused_.reset();
        return tree_;
    }
    const Tree& tree() const { return tree_; }
    const WidgetPtr& root() const { return root_; }
    const Cursor& cursor() const { return cursor_; }
    bool has_overlay() const { return overlay_ != nullptr; }
    // Whether a widget of the tree holds the keyboard focus.
    bool has_focus() const;

private:
    WidgetPtr root_;
    Tree tree_;
    Node node_;
    Size size_;
    Cursor cursor_;
    std::unique_ptr<Overlay> overlay_;
    Node overlay_node_;
    std::optional<Rect> caret_;
    // Whether a widget holds the focus, as last found; forgotten by whatever may move it.
    mutable std::optional<bool> focused_;
};

}  // namespace kit
