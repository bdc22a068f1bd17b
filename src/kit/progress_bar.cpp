/*
 * Draws a value as a filled share of a bar and wraps that widget in a builder. ProgressBar holds a
 * shared ProgressBarWidget: the constructor stores the range and value, the setters change it
 * through unshared and return the builder for chaining, and erase hands the widget on. Colours
 * come from the style function at each draw, so they follow the theme passed in.
 */
#include "kit/progress_bar.h"

#include <algorithm>

#include "kit/describe.h"

namespace kit {

namespace progress_bar_style {
Style primary(const Theme& t) {
    const auto& e = t.extended_palette();
    return {e.background.strong.color, e.primary.base.color, Border{Color::transparent(), 0, 2}};
}
}  // namespace progress_bar_style

class ProgressBarWidget final : public Widget {
public:
    float min = 0, max = 1, value = 0;
    Length width = Fill;
    Length height = 30;
    progress_bar_style::StyleFn style = progress_bar_style::primary;

    Lengths size() const override { return {width, height}; }
    void describe(const Tree&, const Layout& layout, Description& out) const override {
        auto scope = out.add("progress_bar", "", std::nullopt, layout.bounds());
    }
    Node layout(Tree&, Renderer&, const Limits& limits) const override {
        return Node(limits.width(width).height(height).resolve(width, height, {}));
    }
    void draw(const Tree&, Renderer& r, const Theme& theme, const DrawStyle&, const Layout& layout, const Cursor&,
              const Rect& viewport) const override {
        Rect b = layout.bounds();
        if (!b.intersects(viewport)) return;
        auto s = style(theme);
        // An empty or reversed range counts as 0, which also avoids dividing by zero. With min 0,
        // max 200 and value 50 the share is 0.25; a value of 300 is clamped to 1.
        float share = max > min ? std::clamp((value - min) / (max - min), 0.0f, 1.0f) : 0.0f;
        r.fill(b, s.background, s.border);
        if (share > 0)
            r.fill({b.x, b.y, b.width * share, b.height}, s.bar, Border{Color::transparent(), 0, s.border.radius});
    }
};

ProgressBar::ProgressBar(float min, float max, float value) : w_(std::make_shared<ProgressBarWidget>()) {
    w_->min = min;
    w_->max = max;
    w_->value = value;
}
ProgressBar& ProgressBar::width(Length w) { return unshared(w_)->width = w, *this; }
ProgressBar& ProgressBar::height(Length h) { return unshared(w_)->height = h, *this; }
ProgressBar& ProgressBar::style(progress_bar_style::StyleFn f) { return unshared(w_)->style = std::move(f), *this; }
WidgetPtr ProgressBar::erase() const { return w_; }

}  // namespace kit
