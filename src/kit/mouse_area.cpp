/*
 * Turns mouse input over wrapped content into messages, or keeps it from reaching what lies below.
 * Both wrappers hand an event to their content first and then test the cursor against their own
 * bounds. One publishes a stored message only if the content left the event; the other captures
 * mouse events whatever the content answered.
 */
#include "kit/mouse_area.h"

#include "kit/wrapper.h"

namespace kit {

class MouseAreaWidget final : public Wrapper {
public:
    using Wrapper::Wrapper;
    std::optional<std::any> press, release, right_press;

    void describe(const Tree& tree, const Layout& layout, Description& out) const override {
        Described d;
        d.kind = "mouse_area";
        d.bounds = layout.bounds();
        d.enabled = press || release || right_press;
        auto scope = out.add(std::move(d));
        Wrapper::describe(tree, layout, out);
    }

    Status on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Renderer& r,
                    Shell& shell, const Rect& viewport) const override {
        // The content goes first, so a button inside that captures the press keeps this area from
        // publishing as well.
        if (Wrapper::on_event(tree, event, layout, cursor, r, shell, viewport) == Status::Captured)
            return Status::Captured;
        if (!cursor.is_over(layout.bounds())) return Status::Ignored;
        // Stays null for other events and buttons, such as a middle press, which are then ignored
        // just like a button with no message set.
        const std::optional<std::any>* m = nullptr;
        if (auto* p = std::get_if<event::MousePressed>(&event))
            m = p->button == MouseButton::Left ? &press : p->button == MouseButton::Right ? &right_press : nullptr;
        else if (auto* rel = std::get_if<event::MouseReleased>(&event); rel && rel->button == MouseButton::Left)
            m = &release;
        if (!m || !*m) return Status::Ignored;
        // The stored message stays in place, so the next press can publish it again.
        shell.publish(**m);
        return Status::Captured;
    }
};

MouseArea::MouseArea(AnyElement content)
    : w_(std::make_shared<MouseAreaWidget>(content.widget() ? content.widget() : empty_widget())) {}

// Any value but 0 and 1 sets the right press; a second call for one slot replaces its message.
MouseArea& MouseArea::set(int which, std::any message) {
    MouseAreaWidget& w = *unshared(w_);
    (which == 0 ? w.press : which == 1 ? w.release : w.right_press) = std::move(message);
    return *this;
}
WidgetPtr MouseArea::erase() const { return w_; }

namespace {
class OpaqueWidget final : public Wrapper {
public:
    using Wrapper::Wrapper;
    Status on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Renderer& r,
                    Shell& shell, const Rect& viewport) const override {
        Status s = Wrapper::on_event(tree, event, layout, cursor, r, shell, viewport);
        // Keyboard and other events that are not from the mouse keep the content's own status.
        if (is_mouse_event(event) && cursor.is_over(layout.bounds())) return Status::Captured;
        return s;
    }
    Interaction mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor, const Rect& viewport,
                                  Renderer& r) const override {
        Interaction i = Wrapper::mouse_interaction(tree, layout, cursor, viewport, r);
        if (i == Interaction::None && cursor.is_over(layout.bounds())) return Interaction::Idle;
        return i;
    }
};
}  // namespace

WidgetPtr Opaque::erase() const {
    return std::make_shared<OpaqueWidget>(content_.widget() ? content_.widget() : empty_widget());
}

}  // namespace kit
