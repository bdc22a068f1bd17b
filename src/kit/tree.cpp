// The widget state tree, the child helpers every container uses, message mapping and
// the empty element.

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <unordered_map>

#include "kit/describe.h"
#include "kit/pass_through.h"
#include "kit/element.h"
#include "kit/paint.h"

namespace kit {

namespace {

// Tells each state in the subtree that it is leaving, parents before children. It frees nothing:
// the nodes go when the caller overwrites or erases them.
void unmount(Tree& t) {
    if (t.state) t.state->unmounted();
    for (auto& c : t.children) unmount(c);
}

// The nodes with an id dropped during the current rebuild, and its number.
struct RebuildScope {
    std::unordered_map<WidgetId, Tree> orphans;
    // Compared with Tree::born to tell nodes made in this rebuild from older ones.
    std::uint64_t generation = 0;
    // Set by Tree::of when it builds a new node with an id. Without one, no orphan could find a
    // taker at the end, so the closing walk is skipped.
    bool fresh_ids = false;
};
// Null outside a rebuild, which is how Tree::of and Tree::drop choose between matching orphans and
// plain creation or unmounting.
thread_local RebuildScope* g_scope = nullptr;
// Incremented before use, so the first rebuild is 1 and a node with born 0, made outside any
// rebuild, never counts as fresh.
std::uint64_t g_generation = 0;

// Needs g_scope set. A node with an id moves into the orphans whole, so ids nested below it stay
// inside and get no entry of their own. Nodes without an id are unmounted, and the search goes on
// below them.
void harvest(Tree& t) {
    if (t.id) {
        g_scope->orphans[*t.id] = std::move(t);
        return;
    }
    if (t.state) t.state->unmounted();
    for (auto& c : t.children) harvest(c);
}

// Gives fresh nodes whose id lost its old node earlier in the walk that old node.
void adopt(Tree& t) {
    if (g_scope->orphans.empty()) return;
    // The widget pointer is borrowed and may dangle once its rebuild is over, so it is used only
    // on nodes born in the current one.
    if (t.id && t.born == g_scope->generation && t.widget) {
        auto it = g_scope->orphans.find(*t.id);
        if (it != g_scope->orphans.end() && it->second.tag == t.tag) {
            // Saved first because the assignment below replaces t, including its widget pointer.
            const Widget* w = t.widget;
            // The state built for the fresh node is about to be overwritten, so it has to hear
            // that it is leaving.
            unmount(t);
            t = std::move(it->second);
            // Taken out before the diff, which can itself add or remove orphans and so invalidate
            // the iterator. Tag and id already match, so the diff goes straight to the widget's
            // own.
            g_scope->orphans.erase(it);
            t.diff(*w);
            return;
        }
    }
    for (auto& c : t.children) adopt(c);
}

}  // namespace

// During a rebuild, an orphan with the same id and tag is reused with its state and brought up to
// date; otherwise the node is built new from the widget.
Tree Tree::of(const Widget& w) {
    if (auto wid = w.id(); wid && g_scope) {
        auto it = g_scope->orphans.find(*wid);
        if (it != g_scope->orphans.end() && it->second.tag == w.tag()) {
            Tree t = std::move(it->second);
            g_scope->orphans.erase(it);
            t.diff(w);
            return t;
        }
    }
    Tree t;
    t.tag = w.tag();
    t.state = w.state();
    // Containers build these through Tree::of in turn, as children::one does, so ids deeper in the
    // new subtree can find their orphans too.
    t.children = w.children();
    t.id = w.id();
    if (t.id && g_scope) {
        t.born = g_scope->generation;
        t.widget = &w;
        g_scope->fresh_ids = true;
    }
    return t;
}

// The node itself stays where it is, possibly moved from, so the caller must overwrite or remove
// it afterwards.
void Tree::drop() {
    if (g_scope)
        harvest(*this);
    else
        unmount(*this);
}

Tree::Rebuild::Rebuild(Tree& root) : root_(root) {
    if (g_scope) return;  // nested: the outer one does the work
    g_scope = new RebuildScope();
    g_scope->generation = ++g_generation;
}

Tree::Rebuild::~Rebuild() {
    RebuildScope* scope = g_scope;
    if (!scope) return;
    // Covers a new node built before its old one was dropped. If id 7 moves from the second
    // container to the first, Tree::of finds no orphan while diffing the first; the old node is
    // dropped only when the second is diffed, and is matched here. g_scope must still be set,
    // since the diffs inside use it.
    if (!scope->orphans.empty() && scope->fresh_ids) adopt(root_);
    // Orphans that nobody took are really gone, so their whole subtrees are unmounted now.
    for (auto& [id, t] : scope->orphans) unmount(t);
    g_scope = nullptr;
    delete scope;
}

void Tree::diff(const Widget& w) {
    if (tag != w.tag() || id != w.id()) {
        // Dropping comes before building, so that ids inside the old subtree are already orphans
        // when the new subtree looks for them.
        drop();
        *this = of(w);
        return;
    }
    w.diff(*this);
}

// Ids are matched among the siblings first, then through the orphans. During a rebuild from A, B,
// C to B, C, with ids on all three, C is orphaned by the trim, B is swapped to the front, and the
// last place drops A and takes C back from the orphans.
void Tree::diff_children(const std::vector<WidgetPtr>& widgets) {
    if (children.size() > widgets.size()) {
        for (std::size_t i = widgets.size(); i < children.size(); ++i) children[i].drop();
        children.resize(widgets.size());
    }
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const Widget& w = *widgets[i];
        if (i >= children.size()) {
            children.push_back(of(w));
            continue;
        }
        // A widget with an explicit id finds its state among its siblings.
        if (auto wid = w.id(); wid && children[i].id != wid) {
            // Nodes before i already belong to earlier widgets, so only later ones are searched.
            // Swapping rather than overwriting keeps the displaced node available to a later
            // widget.
            auto it = std::find_if(children.begin() + static_cast<std::ptrdiff_t>(i) + 1, children.end(),
                                   [&](const Tree& t) { return t.id == wid; });
            if (it != children.end()) std::swap(children[i], *it);
        }
        children[i].diff(w);
    }
}

namespace {
// One buffer for the whole process, shared by every Shell.
std::string& local_clipboard() {
    static std::string text;
    return text;
}
}  // namespace

std::string Shell::clipboard_read() const {
    // The cast gives null both without an application object and with a plain QCoreApplication,
    // and then the local buffer is used, since the Qt clipboard needs a GUI application.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QGuiApplication::clipboard()->text().toStdString();
    return local_clipboard();
}

void Shell::clipboard_write(const std::string& text) const {
    local_clipboard() = text;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

namespace children {

std::vector<Tree> one(const Widget& child) {
    std::vector<Tree> c;
    c.push_back(Tree::of(child));
    return c;
}

Lengths fluid(Lengths own, const std::vector<WidgetPtr>& widgets) {
    for (const auto& w : widgets) {
        Lengths l = w->size_hint();
        own.width = own.width.fluid_with(l.width);
        own.height = own.height.fluid_with(l.height);
    }
    return own;
}

// Stops at the shorter of the widgets and the laid out children. The tree must hold a node for
// each index visited, which the diff provides.
void operate(const std::vector<WidgetPtr>& widgets, Tree& tree, const Layout& layout, Renderer& renderer,
             Operation& operation) {
    for (std::size_t i = 0; i < widgets.size() && i < layout.child_count(); ++i)
        widgets[i]->operate(tree.children[i], layout.child(i), renderer, operation);
}

// The first child in order that offers an overlay wins, and later ones are not asked.
std::unique_ptr<Overlay> overlay(const std::vector<WidgetPtr>& widgets, Tree& tree, const Layout& layout,
                                 Renderer& renderer, Vector translation) {
    for (std::size_t i = 0; i < widgets.size() && i < layout.child_count(); ++i)
        if (auto o = widgets[i]->overlay(tree.children[i], layout.child(i), renderer, translation)) return o;
    return nullptr;
}

Interaction mouse_interaction(const std::vector<WidgetPtr>& widgets, const Tree& tree, const Layout& layout,
                              const Cursor& cursor, const Rect& viewport, Renderer& renderer) {
    Interaction best = Interaction::None;
    for (std::size_t i = 0; i < widgets.size() && i < layout.child_count(); ++i) {
        Layout child = layout.child(i);
        if (!cursor.is_over(child.bounds())) continue;
        // Where children overlap, the greater enum value wins, so the order of Interaction is its
        // priority.
        best = std::max(best, widgets[i]->mouse_interaction(tree.children[i], child, cursor, viewport, renderer));
    }
    return best;
}

}  // namespace children

namespace {

class EmptyWidget final : public Widget {
public:
    Lengths size() const override { return {Shrink, Shrink}; }
    void describe(const Tree&, const Layout&, Description&) const override {}
    Node layout(Tree&, Renderer&, const Limits& limits) const override {
        return Node(limits.resolve(Shrink, Shrink, {}));
    }
    void draw(const Tree&, Renderer&, const Theme&, const DrawStyle&, const Layout&, const Cursor&,
              const Rect&) const override {}
};

// Passes everything to the content; rewrites the messages the content publishes.
class MapWidget final : public PassThrough {
public:
    MapWidget(WidgetPtr content, std::function<std::any(std::any)> f)
        : PassThrough(std::move(content)), f_(std::move(f)) {}

    void operate(Tree& tree, const Layout& layout, Renderer& r, Operation& op) const override {
        Shell* outer = op.reports();
        if (!outer) {
            PassThrough::operate(tree, layout, r, op);
            return;
        }
        // The content's reports are messages like any other: rewritten on their way out.
        class Mapped final : public Operation {
        public:
            explicit Mapped(Operation& op) : op_(op) {}
            void focusable(Focusable& f, const std::optional<WidgetId>& id) override { op_.focusable(f, id); }
            void scrollable(Scrollable& s, const std::optional<WidgetId>& id, const Rect& bounds, Size c) override {
                op_.scrollable(s, id, bounds, c);
            }
            // The only answer that differs from the wrapped operation. The others are forwarded,
            // because the base class defaults would hide what the real operation says about focus
            // and changes.
            Shell* reports() override { return &inner; }
            bool moves_focus() const override { return op_.moves_focus(); }
            std::optional<std::size_t> changes() const override { return op_.changes(); }
            Shell inner;

        private:
            Operation& op_;
        } mapped(op);
        PassThrough::operate(tree, layout, r, mapped);
        for (auto& m : mapped.inner.messages()) outer->publish(f_(std::move(m)));
    }
    Status on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Renderer& r,
                    Shell& shell, const Rect& viewport) const override {
        Shell inner;
        Status s = PassThrough::on_event(tree, event, layout, cursor, r, inner, viewport);
        for (auto& m : inner.messages()) shell.publish(f_(std::move(m)));
        // The content sees only the inner shell, so its requests must be carried over or they
        // would be lost.
        if (inner.redraw_requested()) shell.request_redraw();
        if (inner.layout_invalidated()) shell.invalidate_layout();
        return s;
    }
    std::unique_ptr<Overlay> overlay(Tree& tree, const Layout& layout, Renderer& r, Vector t) const override;

private:
    std::function<std::any(std::any)> f_;
};

class MapOverlay final : public Overlay {
public:
    MapOverlay(std::unique_ptr<Overlay> inner, const std::function<std::any(std::any)>* f)
        : inner_(std::move(inner)), f_(f) {}
    Node layout(Renderer& r, Size window) override { return inner_->layout(r, window); }
    void draw(Renderer& r, const Theme& theme, const DrawStyle& style, const Layout& layout,
              const Cursor& cursor) const override {
        inner_->draw(r, theme, style, layout, cursor);
    }
    Status on_event(const Event& event, const Layout& layout, const Cursor& cursor, Renderer& r,
                    Shell& shell) override {
        Shell inner;
        Status s = inner_->on_event(event, layout, cursor, r, inner);
        for (auto& m : inner.messages()) shell.publish((*f_)(std::move(m)));
        if (inner.redraw_requested()) shell.request_redraw();
        if (inner.layout_invalidated()) shell.invalidate_layout();
        return s;
    }
    Interaction mouse_interaction(const Layout& layout, const Cursor& cursor) const override {
        return inner_->mouse_interaction(layout, cursor);
    }

private:
    std::unique_ptr<Overlay> inner_;
    // Borrowed from the MapWidget, so the overlay must not outlive it. UserInterface resets its
    // overlay before replacing the root for this reason.
    const std::function<std::any(std::any)>* f_;
};

std::unique_ptr<Overlay> MapWidget::overlay(Tree& tree, const Layout& layout, Renderer& r, Vector t) const {
    auto o = PassThrough::overlay(tree, layout, r, t);
    // Null has to stay null: children::overlay takes any non-null result and stops looking.
    if (!o) return nullptr;
    return std::make_unique<MapOverlay>(std::move(o), &f_);
}

}  // namespace

WidgetPtr map_widget(WidgetPtr w, std::function<std::any(std::any)> f) {
    return std::make_shared<MapWidget>(std::move(w), std::move(f));
}

WidgetPtr empty_widget() {
    // The widget has no data, so one instance can stand in every place.
    static const WidgetPtr empty = std::make_shared<EmptyWidget>();
    return empty;
}

}  // namespace kit
