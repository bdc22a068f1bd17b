#pragma once
// A readable account of a laid-out element tree: what each widget is, what it shows,
// its id and where it sits in the window. Tests find controls in it by their text;
// diagnostics print it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/element.h"
#include "kit/geometry.h"
#include "kit/widget_id.h"

namespace kit {

class UserInterface;

// One widget of the tree. The list is in tree order: a node's children follow it.
struct Described {
    std::string kind;  // "text", "button", "row", "column", "container", "scrollable", ...
    std::string text;  // what it shows: a text's content, a field's value, a checkbox's label
    std::optional<WidgetId> id;
    Rect bounds;  // window coordinates
    std::size_t depth = 0;
    std::optional<std::size_t> parent;  // index into the list
    bool enabled = true;                // false for a button or mouse area with no message
    std::optional<bool> checked;        // checkboxes
};

// Widgets add themselves here (Widget::describe).
class Description {
public:
    class Scope {
    public:
        explicit Scope(Description* d) : d_(d) {}
        Scope(Scope&& o) noexcept : d_(o.d_) { o.d_ = nullptr; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        Scope& operator=(Scope&&) = delete;
        ~Scope() {
            if (d_) d_->open_.pop_back();
        }

    private:
        Description* d_;
    };

    // Adds a node; the nodes added while the returned scope lives are its children.
    [[nodiscard]] Scope add(Described node);
    [[nodiscard]] Scope add(std::string kind, std::string text, std::optional<WidgetId> id, Rect bounds);
    // A child widget at its layout.
    void child(const Widget& widget, const Tree& tree, const Layout& layout) { widget.describe(tree, layout, *this); }

    std::vector<Described> take() { return std::move(nodes_); }

private:
    std::vector<Described> nodes_;
    std::vector<std::size_t> open_;
};

// The tree `ui` holds, as last laid out.
std::vector<Described> describe(const UserInterface& ui);
// A one-off tree laid out at `size`.
std::vector<Described> describe(const AnyElement& root, Size size);

// The first node (in tree order) whose text is exactly `text`, or null.
const Described* find_text(const std::vector<Described>& nodes, std::string_view text);
// Every node of a kind.
std::vector<const Described*> find_kind(const std::vector<Described>& nodes, std::string_view kind);
// The nearest enclosing node of `kind` (the button around a label), or null.
const Described* enclosing(const std::vector<Described>& nodes, const Described& node, std::string_view kind);
// One line per node, indented by depth: kind "text" #id @x,y wxh.
std::string to_string(const std::vector<Described>& nodes);

}  // namespace kit
