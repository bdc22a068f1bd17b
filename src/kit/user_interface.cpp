/*
 * Keeps one widget tree running: rebuild diffs new widgets against the kept state, relayout
 * computes the nodes and the overlay, and events, operations and drawing then work from those
 * results. After a rebuild or resize, relayout has to run before the others, because the stored
 * nodes still describe the earlier tree or size. Events reach the overlay before the base tree.
 * The answer to has_focus is cached, and calls that may change it clear it.
 */
#include "kit/user_interface.h"

namespace kit {

// Relies on root_ being declared before tree_, so the widget exists when its node is built.
UserInterface::UserInterface() : root_(empty_widget()), tree_(Tree::of(*root_)) {}
UserInterface::~UserInterface() = default;

void UserInterface::rebuild(const AnyElement& root) {
    focused_.reset();
    overlay_.reset();  // it points into the tree
    // An element without a widget becomes the empty one, so root_ is never null.
    root_ = root.widget() ? root.widget() : empty_widget();
    // Declared after root_ is set and destroyed before the function returns, because its
    // destructor may still read the new widgets.
    Tree::Rebuild scope(tree_);
    tree_.diff(*root_);
}

void UserInterface::resize(Size size) { size_ = size; }

namespace {

// The walk after a layout that takes the widgets' reports of it.
class Reports final : public Operation {
public:
    Shell* reports() override { return &shell; }
    Shell shell;
};

}  // namespace

std::vector<std::any> UserInterface::relayout(Renderer& renderer) {
    focused_.reset();
    overlay_.reset();
    node_ = root_->layout(tree_, renderer, Limits{{0, 0}, size_});
    // Asked for only now, since layout() reads the node_ just computed.
    overlay_ = root_->overlay(tree_, layout(), renderer, {});
    if (overlay_) overlay_node_ = overlay_->layout(renderer, size_);
    Reports walk;
    operate(walk, renderer);
    return std::move(walk.shell.messages());
}

UserInterface::Outcome UserInterface::dispatch(const Event& event, Renderer& renderer) {
    focused_.reset();
    // Done before routing, so that widgets handling this event already see the new position.
    if (auto* m = std::get_if<event::MouseMoved>(&event)) cursor_.position = m->position;
    if (std::holds_alternative<event::CursorLeft>(event)) cursor_ = Cursor{};
    const Rect viewport{0, 0, size_.width, size_.height};
    Shell shell;
    Status status = Status::Ignored;
    Cursor base_cursor = cursor_;
    if (overlay_) {
        Layout ol(overlay_node_, {0, 0});
        status = overlay_->on_event(event, ol, cursor_, renderer, shell);
        // When the overlay claims the pointer or captures a mouse event, the base gets an empty
        // cursor, so widgets underneath don't react as if pointed at.
        if (overlay_->mouse_interaction(ol, cursor_) != Interaction::None ||
            (status == Status::Captured && is_mouse_event(event)))
            base_cursor = Cursor{};
    }
    // A captured key press stops at the overlay (an open menu); mouse events still reach
    // the base so that presses there end.
    if (!(status == Status::Captured && !is_mouse_event(event)))
        status = merge(status, root_->on_event(tree_, event, layout(), base_cursor, renderer, shell, viewport));
    if (status == Status::Ignored) {
        const auto* k = std::get_if<event::KeyPressed>(&event);
        // focus_step stands last because it changes state: it runs only for a plain Tab or
        // Shift+Tab that nobody took.
        if (k && k->key.is(Named::Tab) && !k->modifiers.command() && !k->modifiers.alt &&
            focus_step(!k->modifiers.shift, renderer)) {
            status = Status::Captured;
            shell.request_redraw();
        }
    }
    Outcome out;
    out.status = status;
    // Taken before the relayout, so the event's own messages come ahead of the layout reports.
    out.messages = std::move(shell.messages());
    if (shell.layout_invalidated())
        for (auto& m : relayout(renderer)) out.messages.push_back(std::move(m));
    out.redraw = shell.redraw_requested() || shell.layout_invalidated() || is_mouse_event(event);
    return out;
}

void UserInterface::draw(Renderer& renderer, const Theme& theme, const Appearance& appearance) {
    const Rect viewport{0, 0, size_.width, size_.height};
    DrawStyle style{appearance.text_color};
    Cursor base_cursor = cursor_;
    if (overlay_ && overlay_->mouse_interaction(Layout(overlay_node_, {0, 0}), cursor_) != Interaction::None)
        base_cursor = Cursor{};
    root_->draw(tree_, renderer, theme, style, layout(), base_cursor, viewport);
    // Read before the overlay draws, so it is the caret the base tree left.
    caret_ = renderer.caret();
    if (overlay_) overlay_->draw(renderer, theme, style, Layout(overlay_node_, {0, 0}), cursor_);
}

void UserInterface::operate(Operation& operation, Renderer& renderer) {
    focused_.reset();
    root_->operate(tree_, layout(), renderer, operation);
}

namespace {

// Collects the focusable widgets' states in tree order.
class FocusList final : public Operation {
public:
    void focusable(Focusable& f, const std::optional<WidgetId>&) override { all.push_back(&f); }
    std::vector<Focusable*> all;
};

}  // namespace

bool UserInterface::focus_step(bool forward, Renderer& renderer) {
    FocusList list;
    operate(list, renderer);
    const auto& all = list.all;
    if (all.empty()) return false;
    const auto n = all.size();
    std::optional<std::size_t> current;
    // If several report focus, the last in tree order counts.
    for (std::size_t i = 0; i < n; ++i)
        if (all[i]->is_focused()) current = i;
    std::size_t next = forward ? 0 : n - 1;
    // Adding n before subtracting keeps the unsigned value from wrapping below zero: with n = 3,
    // going back from 0 gives (0 + 3 - 1) % 3 = 2, and going forward from 2 gives 0.
    if (current) next = forward ? (*current + 1) % n : (*current + n - 1) % n;
    for (auto* f : all) f->unfocus();
    all[next]->focus();
    focused_.reset();
    return true;
}

namespace {

// Reads the states directly instead of running an operation, so it works on a const tree without a
// renderer. The cast gives null for a node without state.
bool holds_focus(const Tree& t) {
    if (const auto* f = dynamic_cast<const Focusable*>(t.state.get()); f && f->is_focused()) return true;
    for (const Tree& c : t.children)
        if (holds_focus(c)) return true;
    return false;
}

}  // namespace

bool UserInterface::has_focus() const {
    if (!focused_) focused_ = holds_focus(tree_);
    return *focused_;
}

Interaction UserInterface::mouse_interaction(Renderer& renderer) {
    const Rect viewport{0, 0, size_.width, size_.height};
    if (overlay_) {
        Interaction i = overlay_->mouse_interaction(Layout(overlay_node_, {0, 0}), cursor_);
        // None from the overlay means it has no claim here, so the base tree decides.
        if (i != Interaction::None) return i;
    }
    return root_->mouse_interaction(tree_, layout(), cursor_, viewport, renderer);
}

}  // namespace kit
