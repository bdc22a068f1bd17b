/*
 * Draws a tick box with an optional label and turns a click on either into a message. Checkbox
 * gathers the settings in a shared CheckboxWidget, which erase() hands on as a plain widget.
 * layout and draw both take the label's text from ts(), so the space measured fits what is
 * painted. The checked state is an input: a click publishes the message for the opposite state and
 * changes nothing here. Without on_toggle the box is still drawn, but it ignores clicks and shows
 * no hover.
 */
#include "kit/checkbox.h"

#include <QPainter>
#include <QPainterPath>

#include "kit/describe.h"
#include "kit/frame.h"
#include "kit/paint.h"
#include "kit/text_engine.h"
#include "kit/theme.h"

namespace kit {

class CheckboxWidget final : public Widget {
public:
    std::string label;
    bool checked = false;
    std::function<std::any(bool)> on_toggle;
    float box = 16;
    float spacing = 8;
    // Zero or less means the default size from text_settings(), looked up at each ts() call.
    float text_size = 0;

    TextSpec ts() const {
        return {label, text_size > 0 ? text_size : text_settings().default_size, 1.3f, Font::Default, Wrapping::None};
    }
    Lengths size() const override { return {Shrink, Shrink}; }
    void describe(const Tree&, const Layout& layout, Description& out) const override {
        Described d;
        d.kind = "checkbox";
        d.text = label;
        d.bounds = layout.bounds();
        d.enabled = static_cast<bool>(on_toggle);
        d.checked = checked;
        auto scope = out.add(std::move(d));
    }
    Node layout(Tree&, Renderer& r, const Limits& limits) const override {
        Size t = label.empty() ? Size{} : r.measure_text(ts(), limits.max);
        // The spacing counts only with a label: box 16, spacing 8 and a label 50 wide give 74, an
        // empty label gives 16.
        float w = box + (label.empty() ? 0 : spacing + t.width);
        return Node(limits.resolve(Shrink, Shrink, {w, std::max(box, t.height)}));
    }
    void draw(const Tree&, Renderer& r, const Theme& theme, const DrawStyle& style, const Layout& layout,
              const Cursor& cursor, const Rect& viewport) const override {
        Rect b = layout.bounds();
        if (!b.intersects(viewport)) return;
        const auto& ext = theme.extended_palette();
        // Centred on the height, so a label taller than the box leaves equal room above and below:
        // height 24 with box 16 puts it 4 down.
        Rect bx{b.x, b.y + (b.height - box) / 2, box, box};
        bool hot = on_toggle && cursor.is_over(b);
        Color fill = checked ? (hot ? ext.primary.strong.color : ext.primary.base.color) : ext.background.base.color;
        Color border = checked ? fill : (hot ? ext.primary.strong.color : ext.background.strong.color);
        r.fill(bx, fill, Border{border, 1, 2});
        // An eighth of the box but at least 1.5: a box of 16 gets a pen of 2, a box of 8 gets 1.5
        // instead of 1.
        const float pen_width = std::max(1.5f, box / 8);
        // The area is a pen width larger than the box on each side, 20 by 20 for a box of 16. The
        // digest adds the colour and pen width, which the tick depends on besides its place. The
        // painter can be null, even when checked, and then no tick is drawn.
        QPainter* painter = checked ? r.custom({bx.x - pen_width, bx.y - pen_width, box + 2 * pen_width,
                                                 box + 2 * pen_width},
                                                Digest(0).add(ext.primary.base.text).add(pen_width))
                                    : nullptr;
        if (painter) {
            QPainter& p = *painter;
            p.save();
            p.setRenderHint(QPainter::Antialiasing, true);
            QPen pen(to_qcolor(ext.primary.base.text), pen_width);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            QPainterPath tick;
            tick.moveTo(bx.x + box * 0.25, bx.y + box * 0.52);
            tick.lineTo(bx.x + box * 0.43, bx.y + box * 0.70);
            tick.lineTo(bx.x + box * 0.76, bx.y + box * 0.32);
            p.drawPath(tick);
            p.restore();
        }
        if (!label.empty())
            r.draw_text(ts(), {bx.right() + spacing, b.y, b.width - box - spacing, b.height}, style.text_color,
                        Align::Center);
    }
    Status on_event(Tree&, const Event& event, const Layout& layout, const Cursor& cursor, Renderer&, Shell& shell,
                    const Rect&) const override {
        auto* p = std::get_if<event::MousePressed>(&event);
        // The whole layout is the target, label included, and the press itself toggles, not the
        // release.
        if (!p || p->button != MouseButton::Left || !on_toggle || !cursor.is_over(layout.bounds()))
            return Status::Ignored;
        // The method is const and leaves checked alone; the tick changes once a checkbox is built
        // with the new state.
        shell.publish(on_toggle(!checked));
        return Status::Captured;
    }
    Interaction mouse_interaction(const Tree&, const Layout& layout, const Cursor& cursor, const Rect&,
                                  Renderer&) const override {
        return on_toggle && cursor.is_over(layout.bounds()) ? Interaction::Pointer : Interaction::None;
    }
};

Checkbox::Checkbox(std::string label, bool checked) : w_(std::make_shared<CheckboxWidget>()) {
    w_->label = std::move(label);
    w_->checked = checked;
}
Checkbox& Checkbox::set_on_toggle(std::function<std::any(bool)> f) {
    return unshared(w_)->on_toggle = std::move(f), *this;
}
Checkbox& Checkbox::size(float px) { return unshared(w_)->box = px, *this; }
Checkbox& Checkbox::spacing(float px) { return unshared(w_)->spacing = px, *this; }
Checkbox& Checkbox::text_size(float px) { return unshared(w_)->text_size = px, *this; }
WidgetPtr Checkbox::erase() const { return w_; }

}  // namespace kit
