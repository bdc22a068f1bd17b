/*
 * Gathers a flat, tree-ordered list of nodes from a laid-out interface, then searches that list or
 * prints it. A widget adds its own node and keeps the returned scope alive while its children add
 * theirs, so the nesting of the calls becomes depth and parent index. The searches return pointers
 * into the caller's vector, which hold only while it lives unchanged.
 */
#include "kit/describe.h"

#include <fmt/format.h>

#include "kit/paint.h"
#include "kit/user_interface.h"

namespace kit {

void Widget::describe(const Tree&, const Layout& layout, Description& out) const {
    auto scope = out.add("widget", "", id(), layout.bounds());
}

Description::Scope Description::add(Described node) {
    // `open_` holds the indices of the nodes whose scopes still live, outermost first. With nodes
    // 0 and 2 open, a new node gets depth 2 and parent 2.
    node.depth = open_.size();
    if (!open_.empty()) node.parent = open_.back();
    nodes_.push_back(std::move(node));
    open_.push_back(nodes_.size() - 1);
    return Scope(this);
}

Description::Scope Description::add(std::string kind, std::string text, std::optional<WidgetId> id, Rect bounds) {
    Described d;
    d.kind = std::move(kind);
    d.text = std::move(text);
    d.id = id;
    d.bounds = bounds;
    return add(std::move(d));
}

std::vector<Described> describe(const UserInterface& ui) {
    Description d;
    if (ui.root()) ui.root()->describe(ui.tree(), ui.layout(), d);
    return d.take();
}

std::vector<Described> describe(const AnyElement& root, Size size) {
    UserInterface ui;
    ui.resize(size);
    ui.rebuild(root);
    Renderer r;
    ui.relayout(r);
    return describe(ui);
}

const Described* find_text(const std::vector<Described>& nodes, std::string_view text) {
    for (const auto& n : nodes)
        if (n.text == text) return &n;
    return nullptr;
}

std::vector<const Described*> find_kind(const std::vector<Described>& nodes, std::string_view kind) {
    std::vector<const Described*> out;
    for (const auto& n : nodes)
        if (n.kind == kind) out.push_back(&n);
    return out;
}

const Described* enclosing(const std::vector<Described>& nodes, const Described& node, std::string_view kind) {
    // The walk starts at the parent, so a node of the wanted kind does not find itself. Parents
    // added through Description come earlier in the list, so the walk ends.
    std::optional<std::size_t> at = node.parent;
    while (at && *at < nodes.size()) {
        if (nodes[*at].kind == kind) return &nodes[*at];
        at = nodes[*at].parent;
    }
    return nullptr;
}

std::string to_string(const std::vector<Described>& nodes) {
    std::string out;
    for (const auto& n : nodes) {
        out += std::string(n.depth * 2, ' ');
        out += n.kind;
        if (!n.text.empty()) out += fmt::format(" \"{}\"", n.text);
        if (n.id) out += fmt::format(" #{}", n.id->value());
        if (!n.enabled) out += " (disabled)";
        if (n.checked) out += *n.checked ? " [x]" : " [ ]";
        out += fmt::format(" @{},{} {}x{}\n", n.bounds.x, n.bounds.y, n.bounds.width, n.bounds.height);
    }
    return out;
}

}  // namespace kit
