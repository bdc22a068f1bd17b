/*
 * Implements a button as a box around one content widget, with a fluent builder on top. The widget
 * holds only configuration, and its methods are const, so whether it is held down lives in a
 * ButtonState in the tree. Events go to the content first; what it does not capture drives a press
 * and release cycle that publishes on_press. Drawing reads the same state to choose the style.
 */
#include "kit/button.h"

#include "kit/box.h"
#include "kit/describe.h"
#include "kit/paint.h"

namespace kit {

namespace {
struct ButtonState final : State {
    bool pressed = false;
};
}  // namespace

class ButtonWidget final : public Widget {
public:
    WidgetPtr content;
    // Absent means disabled: the button then takes no clicks itself, draws with the Disabled
    // status and shows no pointer.
    std::optional<std::any> on_press;
    BoxLayout box;
    ButtonStyleFn style = primary_button;
    bool clip = false;

    Lengths size() const override { return box.fluid(content->size()); }
    void describe(const Tree& tree, const Layout& layout, Description& out) const override {
        Described d;
        d.kind = "button";
        d.bounds = layout.bounds();
        d.enabled = on_press.has_value();
        auto scope = out.add(std::move(d));
        out.child(*content, tree.children[0], layout.child(0));
    }
    Tag tag() const override { return Tag::of<ButtonState>(); }
    std::unique_ptr<State> state() const override { return std::make_unique<ButtonState>(); }
    std::vector<Tree> children() const override { return children::one(*content); }
    void diff(Tree& tree) const override { tree.diff_children({content}); }
    // The box returns a node with exactly one child, which is why the other methods reach the
    // content through layout.child(0), paired with tree.children[0].
    Node layout(Tree& tree, Renderer& r, const Limits& limits) const override {
        return box.layout(size(), limits, [&](const Limits& l) { return content->layout(tree.children[0], r, l); });
    }
    ButtonStatus status(const Tree& tree, const Layout& layout, const Cursor& cursor) const {
        if (!on_press) return ButtonStatus::Disabled;
        bool over = cursor.is_over(layout.bounds());
        // A held button looks pressed only while the cursor is over it. Dragging off shows Active,
        // but the flag stays set, so dragging back shows Pressed again.
        if (over && tree.state_as<ButtonState>().pressed) return ButtonStatus::Pressed;
        return over ? ButtonStatus::Hovered : ButtonStatus::Active;
    }
    void draw(const Tree& tree, Renderer& r, const Theme& theme, const DrawStyle&, const Layout& layout,
              const Cursor& cursor, const Rect& viewport) const override {
        Rect b = layout.bounds();
        if (!b.intersects(viewport)) return;
        ButtonStyle s = style(theme, status(tree, layout, cursor));
        r.fill(b, s.background.value_or(Color::transparent()), s.border);
        Rect vp = viewport;
        if (clip) {
            r.push_clip(b);
            // The content gets the narrowed viewport too, so a widget that skips drawing outside
            // its viewport, as this one does above, can skip what the clip would hide.
            vp = vp.intersection(b);
        }
        // The style's text color reaches the content through the DrawStyle; the one passed to this
        // button is not used.
        content->draw(tree.children[0], r, theme, DrawStyle{s.text_color}, layout.child(0), cursor, vp);
        if (clip) r.pop_clip();
    }
    void operate(Tree& tree, const Layout& layout, Renderer& r, Operation& op) const override {
        content->operate(tree.children[0], layout.child(0), r, op);
    }
    Status on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Renderer& r,
                    Shell& shell, const Rect& viewport) const override {
        // A widget inside that captures the event, such as a nested button, keeps this one from
        // being pressed as well. This comes before the on_press test, so content inside a disabled
        // button still receives events.
        if (content->on_event(tree.children[0], event, layout.child(0), cursor, r, shell, viewport) == Status::Captured)
            return Status::Captured;
        if (!on_press) return Status::Ignored;
        auto& st = tree.state_as<ButtonState>();
        if (auto* p = std::get_if<event::MousePressed>(&event); p && p->button == MouseButton::Left) {
            if (cursor.is_over(layout.bounds())) {
                st.pressed = true;
                shell.request_redraw();
                return Status::Captured;
            }
        } else if (auto* rel = std::get_if<event::MouseReleased>(&event); rel && rel->button == MouseButton::Left) {
            // Only a press that began here counts: a release over the button after pressing
            // elsewhere is ignored.
            if (st.pressed) {
                st.pressed = false;
                shell.request_redraw();
                // Letting go outside cancels the click, but the release is still captured because
                // it ends this button's press. The stored message stays in place for the next
                // click.
                if (cursor.is_over(layout.bounds())) shell.publish(*on_press);
                return Status::Captured;
            }
        } else if (std::holds_alternative<event::CursorLeft>(event)) {
            // Drops the press when the cursor leaves, so a later release over the button does not
            // publish.
            st.pressed = false;
        }
        return Status::Ignored;
    }
    Interaction mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor, const Rect& viewport,
                                  Renderer& r) const override {
        // The content's own cursor shape wins; the pointer is shown only where the content asks
        // for none.
        Interaction inner = content->mouse_interaction(tree.children[0], layout.child(0), cursor, viewport, r);
        if (inner != Interaction::None) return inner;
        return on_press && cursor.is_over(layout.bounds()) ? Interaction::Pointer : Interaction::None;
    }
    std::unique_ptr<Overlay> overlay(Tree& tree, const Layout& layout, Renderer& r, Vector t) const override {
        return content->overlay(tree.children[0], layout.child(0), r, t);
    }
};

Button::Button(AnyElement content) : w_(std::make_shared<ButtonWidget>()) {
    // The widget dereferences its content without a check, so an element that holds no widget is
    // replaced by an empty one here.
    w_->content = content.widget() ? content.widget() : empty_widget();
    w_->box.padding = Padding(5, 10);
}
// Setting a message is also what enables the button. In this and the setters below the comma runs
// the assignment first and then yields *this, so calls can be chained.
Button& Button::set_on_press(std::any message) { return unshared(w_)->on_press = std::move(message), *this; }
Button& Button::width(Length w) { return unshared(w_)->box.width = w, *this; }
Button& Button::height(Length h) { return unshared(w_)->box.height = h, *this; }
Button& Button::padding(Padding p) { return unshared(w_)->box.padding = p, *this; }
Button& Button::style(ButtonStyleFn f) { return unshared(w_)->style = std::move(f), *this; }
Button& Button::clip(bool on) { return unshared(w_)->clip = on, *this; }
WidgetPtr Button::erase() const { return w_; }

}  // namespace kit
