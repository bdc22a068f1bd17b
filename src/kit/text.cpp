/*
 * Measures and paints a run of text. The builder sets the widget's fields, from which ts() makes
 * the specification that both layout and draw give to the renderer, so the two agree on font, size
 * and wrapping. Eliding spans both steps: layout caps the width and draw shortens the text to fit.
 */
#include "kit/text.h"

#include <algorithm>

#include "kit/describe.h"
#include "kit/paint.h"

namespace kit {

class TextWidget final : public Widget {
public:
    std::string content;
    float size_px = 0;  // 0: the default size
    float line_height = 1.3f;
    Font font = Font::Default;
    Wrapping wrapping = Wrapping::Word;
    Align align_x = Align::Start;
    Align align_y = Align::Start;
    std::optional<Color> color;
    Length width = Shrink;
    Length height = Shrink;
    bool elide = false;

    TextSpec ts() const {
        // The default size is looked up on each call rather than stored, so a widget without its
        // own size follows the current settings.
        return {content, size_px > 0 ? size_px : text_settings().default_size, line_height, font, wrapping, align_x};
    }

    Lengths size() const override { return {width, height}; }
    void describe(const Tree&, const Layout& layout, Description& out) const override {
        // Reports the full content even when draw() paints a shortened one, so looking up by text
        // still matches.
        auto scope = out.add("text", content, std::nullopt, layout.bounds());
    }
    Node layout(Tree&, Renderer& r, const Limits& limits) const override {
        Limits l = limits.width(width).height(height);
        Size measured = r.measure_text(ts(), l.max);
        // A 300 wide text under a limit of 200 claims 200, leaving the cut to draw().
        if (elide) measured.width = std::min(measured.width, l.max.width);
        return Node(l.resolve(width, height, measured));
    }
    void draw(const Tree&, Renderer& r, const Theme&, const DrawStyle& style, const Layout& layout, const Cursor&,
              const Rect& viewport) const override {
        Rect b = layout.bounds();
        if (!b.intersects(viewport)) return;
        // Measured without limits, as the box width may already be capped. The half pixel absorbs
        // rounding: in a box of 100, a width of 100.4 is drawn whole and 100.6 is cut.
        if (elide && r.measure_text(ts(), {kInfinity, kInfinity}).width > b.width + 0.5f) {
            const std::string cut = r.elided(ts(), b.width);
            TextSpec shortened = ts();
            shortened.content = cut;
            r.draw_text(shortened, b, color.value_or(style.text_color), align_y);
            return;
        }
        r.draw_text(ts(), b, color.value_or(style.text_color), align_y);
    }
};

Text::Text(std::string content) : w_(std::make_shared<TextWidget>()) { w_->content = std::move(content); }
Text& Text::size(float px) { return unshared(w_)->size_px = px, *this; }
Text& Text::line_height(float m) { return unshared(w_)->line_height = m, *this; }
Text& Text::font(Font f) { return unshared(w_)->font = f, *this; }
Text& Text::wrapping(Wrapping w) { return unshared(w_)->wrapping = w, *this; }
Text& Text::elide() {
    auto& w = unshared(w_);
    w->elide = true;
    // Wrapped text would break into lines instead of overflowing the width. Calling wrapping()
    // after elide() replaces this setting.
    w->wrapping = Wrapping::None;
    return *this;
}
Text& Text::align_x(Align a) { return unshared(w_)->align_x = a, *this; }
Text& Text::align_y(Align a) { return unshared(w_)->align_y = a, *this; }
Text& Text::color(Color c) { return unshared(w_)->color = c, *this; }
Text& Text::width(Length w) { return unshared(w_)->width = w, *this; }
Text& Text::height(Length h) { return unshared(w_)->height = h, *this; }
WidgetPtr Text::erase() const { return w_; }

}  // namespace kit
