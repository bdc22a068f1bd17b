#include "ui/hideable.h"

#include "kit/describe.h"
#include "kit/pass_through.h"

namespace ui::hideable {

namespace {

using namespace kit;

// Hidden content keeps its space, and focus and scrolling reach it while hidden too.
class HideableWidget final : public PassThrough {
public:
    HideableWidget(WidgetPtr content, bool visible) : PassThrough(std::move(content)), visible_(visible) {}

    // Hidden content is not there for a reader.
    void describe(const Tree& tree, const Layout& layout, Description& out) const override {
        if (visible_) PassThrough::describe(tree, layout, out);
    }
    void draw(const Tree& tree, Renderer& r, const Theme& theme, const DrawStyle& style, const Layout& layout,
              const Cursor& cursor, const Rect& viewport) const override {
        if (visible_) PassThrough::draw(tree, r, theme, style, layout, cursor, viewport);
    }
    // No menu of hidden content stays on screen.
    std::unique_ptr<Overlay> overlay(Tree& tree, const Layout& layout, Renderer& r, Vector t) const override {
        return visible_ ? PassThrough::overlay(tree, layout, r, t) : nullptr;
    }

private:
    bool visible_;
};

}  // namespace

kit::WidgetPtr make_widget(kit::WidgetPtr content, bool visible) {
    return std::make_shared<HideableWidget>(content ? std::move(content) : kit::empty_widget(), visible);
}

}  // namespace ui::hideable
