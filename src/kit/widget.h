#pragma once
// The custom-widget interface. Every element of the kit is a Widget: an immutable
// description built anew by each view call. What must outlive a rebuild (focus, a
// caret, a scroll offset, a hovered flag) lives in the Tree that the kit keeps
// across rebuilds and hands back to the widget at the same place.

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "kit/color.h"
#include "kit/event.h"
#include "kit/layout.h"
#include "kit/widget_id.h"

namespace kit {

class Renderer;  // paint.h
class Theme;     // theme.h
class Widget;
class Description;  // describe.h

using WidgetPtr = std::shared_ptr<const Widget>;

// What the nearest styled ancestor says about drawing its content.
struct DrawStyle {
    Color text_color;
};

// Identity of a widget kind; a tree node is reused only for a widget of the same tag.
class Tag {
public:
    static Tag stateless() { return Tag(nullptr); }
    template <class T>
    static Tag of() {
        return Tag(&typeid(T));
    }
    static Tag of_type(const std::type_info& t) { return Tag(&t); }
    friend bool operator==(const Tag&, const Tag&) = default;

private:
    explicit Tag(const std::type_info* t) : type_(t) {}
    const std::type_info* type_;
};

// Base of every widget state.
struct State {
    virtual ~State() = default;
    // Called when the widget's tree node is dropped from the tree.
    virtual void unmounted() {}
};

// The widget state tree: one node per widget, children in widget order.
struct Tree {
    Tag tag = Tag::stateless();
    std::unique_ptr<State> state;
    std::vector<Tree> children;
    std::optional<WidgetId> id;

    // Set on a node made during a rebuild, so that a node with an id dropped elsewhere
    // in the same rebuild can still be matched to it (see Tree::Rebuild).
    std::uint64_t born = 0;
    const Widget* widget = nullptr;

    Tree() = default;
    static Tree of(const Widget& w);
    static Tree empty() { return Tree(); }
    // Drops this node: states with an explicit id are kept for the rest of the
    // rebuild, every other state is unmounted.
    void drop();

    // While one lives, nodes with an explicit id keep their state when their widget
    // moves anywhere else in the tree, not only among its siblings.
    class Rebuild {
    public:
        explicit Rebuild(Tree& root);
        ~Rebuild();
        Rebuild(const Rebuild&) = delete;
        Rebuild& operator=(const Rebuild&) = delete;

    private:
        Tree& root_;
    };

    // Brings this node in line with `w`: kept when the tag matches, else rebuilt.
    void diff(const Widget& w);
    // Positional matching of a widget's children.
    void diff_children(const std::vector<WidgetPtr>& widgets);

    template <class T>
    T& state_as() {
        return static_cast<T&>(*state);
    }
    template <class T>
    const T& state_as() const {
        return static_cast<const T&>(*state);
    }
};

// Where a widget sends messages and asks for more work.
class Shell {
public:
    void publish(std::any message) { messages_.push_back(std::move(message)); }
    void request_redraw() { redraw_ = true; }
    void invalidate_layout() { relayout_ = true; }
    bool redraw_requested() const { return redraw_; }
    bool layout_invalidated() const { return relayout_; }
    std::vector<std::any>& messages() { return messages_; }
    // The system clipboard (an in-process buffer where there is none).
    std::string clipboard_read() const;
    void clipboard_write(const std::string& text) const;

private:
    std::vector<std::any> messages_;
    bool redraw_ = false;
    bool relayout_ = false;
};

// Widget operations: something that walks the tree and acts on the states it meets.
struct Focusable {
    virtual ~Focusable() = default;
    virtual bool is_focused() const = 0;
    virtual void focus() = 0;
    virtual void unfocus() = 0;
};

struct AbsoluteOffset {
    float x = 0;
    float y = 0;
};
struct RelativeOffset {
    float x = 0;
    float y = 0;
};

struct Scrollable {
    virtual ~Scrollable() = default;
    // Where it is scrolled to now; a pending snap counts once it is resolved.
    virtual AbsoluteOffset current_offset() const = 0;
    virtual void scroll_to(AbsoluteOffset offset) = 0;
    virtual void snap_to(RelativeOffset offset) = 0;
};

class Operation {
public:
    virtual ~Operation() = default;
    virtual void focusable(Focusable& /*state*/, const std::optional<WidgetId>& /*id*/) {}
    virtual void scrollable(Scrollable& /*state*/, const std::optional<WidgetId>& /*id*/, const Rect& /*bounds*/,
                            Size /*content*/) {}
    // The walk after each layout: a widget that reports how it was laid out (a
    // scrollable its viewport, when that changed) publishes the report here. Other
    // walks take none.
    virtual Shell* reports() { return nullptr; }
    // Whether it may move the keyboard focus, and so change where the next key goes.
    virtual bool moves_focus() const { return true; }
    // How many widgets it has changed so far, for an operation that changes nothing but
    // those it counts: a walk through a part of the tree that leaves the count as it
    // was has changed nothing there. None: it may change anything it passes.
    virtual std::optional<std::size_t> changes() const { return std::nullopt; }
};

// Something a widget draws above everything else (an open menu).
class Overlay {
public:
    virtual ~Overlay() = default;
    virtual Node layout(Renderer& renderer, Size window) = 0;
    virtual void draw(Renderer& renderer, const Theme& theme, const DrawStyle& style, const Layout& layout,
                      const Cursor& cursor) const = 0;
    virtual Status on_event(const Event& event, const Layout& layout, const Cursor& cursor, Renderer& renderer,
                            Shell& shell) = 0;
    virtual Interaction mouse_interaction(const Layout& /*layout*/, const Cursor& /*cursor*/) const {
        return Interaction::None;
    }
};

class Widget {
public:
    virtual ~Widget() = default;

    // The lengths the widget asks for.
    virtual Lengths size() const = 0;
    virtual Lengths size_hint() const { return size(); }
    virtual Node layout(Tree& tree, Renderer& renderer, const Limits& limits) const = 0;
    // `viewport` is the visible area in the widget's own coordinates; draw nothing outside it.
    virtual void draw(const Tree& tree, Renderer& renderer, const Theme& theme, const DrawStyle& style,
                      const Layout& layout, const Cursor& cursor, const Rect& viewport) const = 0;
    // By default the widget's own class: a node is kept only for the same kind.
    virtual Tag tag() const { return Tag::of_type(typeid(*this)); }
    virtual std::unique_ptr<State> state() const { return nullptr; }
    virtual std::vector<Tree> children() const { return {}; }
    virtual void diff(Tree& /*tree*/) const {}
    virtual void operate(Tree& /*tree*/, const Layout& /*layout*/, Renderer& /*renderer*/,
                         Operation& /*operation*/) const {}
    virtual Status on_event(Tree& /*tree*/, const Event& /*event*/, const Layout& /*layout*/, const Cursor& /*cursor*/,
                            Renderer& /*renderer*/, Shell& /*shell*/, const Rect& /*viewport*/) const {
        return Status::Ignored;
    }
    virtual Interaction mouse_interaction(const Tree& /*tree*/, const Layout& /*layout*/, const Cursor& /*cursor*/,
                                          const Rect& /*viewport*/, Renderer& /*renderer*/) const {
        return Interaction::None;
    }
    virtual std::unique_ptr<Overlay> overlay(Tree& /*tree*/, const Layout& /*layout*/, Renderer& /*renderer*/,
                                             Vector /*translation*/) const {
        return nullptr;
    }
    // The explicit id, for widgets that carry one.
    virtual std::optional<WidgetId> id() const { return std::nullopt; }
    // Adds what this widget is and shows, then its children, as laid out (describe.h).
    // By default a node of kind "widget" with no children.
    virtual void describe(const Tree& tree, const Layout& layout, Description& out) const;
};

// Builders change their widget only while nobody else holds it: once an element or a
// copy of the builder shares it, the next change works on a copy.
template <class W>
std::shared_ptr<W>& unshared(std::shared_ptr<W>& w) {
    if (w.use_count() > 1) w = std::make_shared<W>(*w);
    return w;
}

// Helpers for widgets that hold children in order.
namespace children {
// The child trees of a widget with one child.
std::vector<Tree> one(const Widget& child);
// `own` made Fill on each axis where a child fills.
Lengths fluid(Lengths own, const std::vector<WidgetPtr>& widgets);
void operate(const std::vector<WidgetPtr>& widgets, Tree& tree, const Layout& layout, Renderer& renderer,
             Operation& operation);
std::unique_ptr<Overlay> overlay(const std::vector<WidgetPtr>& widgets, Tree& tree, const Layout& layout,
                                 Renderer& renderer, Vector translation);
Interaction mouse_interaction(const std::vector<WidgetPtr>& widgets, const Tree& tree, const Layout& layout,
                              const Cursor& cursor, const Rect& viewport, Renderer& renderer);
}  // namespace children

}  // namespace kit
