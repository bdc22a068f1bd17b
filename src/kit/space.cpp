/*
 * Turns a pair of lengths into a childless widget that takes up room in a layout and shows up in
 * descriptions, but paints nothing.
 */
#include "kit/space.h"

#include "kit/describe.h"

namespace kit {

namespace {
class SpaceWidget final : public Widget {
public:
    SpaceWidget(Length w, Length h) : w_(w), h_(h) {}
    Lengths size() const override { return {w_, h_}; }
    void describe(const Tree&, const Layout& layout, Description& out) const override {
        auto scope = out.add("space", "", std::nullopt, layout.bounds());
    }
    Node layout(Tree&, Renderer&, const Limits& limits) const override {
        // With no content to measure, an empty size is passed in its place.
        return Node(limits.width(w_).height(h_).resolve(w_, h_, {}));
    }
    void draw(const Tree&, Renderer&, const Theme&, const DrawStyle&, const Layout&, const Cursor&,
              const Rect&) const override {}

private:
    Length w_, h_;
};
}  // namespace

WidgetPtr Space::erase() const { return std::make_shared<SpaceWidget>(width_, height_); }

}  // namespace kit
