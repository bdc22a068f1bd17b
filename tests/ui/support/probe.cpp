/*
 * A fixed-size widget whose press count lives in the widget tree and not in the widget, so a test
 * can rebuild with fresh Probe objects and see whether the count carried over. tag() and state()
 * describe that count to the tree, on_event raises it and publishes the name, and draw paints the
 * bounds red. On request the widget also supplies a green 50 by 50 overlay that ignores events.
 */
#include "ui/support/probe.h"

#include "kit/paint.h"

namespace kit_test {

namespace {

using namespace kit;

class ProbeOverlay final : public Overlay {
public:
    Node layout(Renderer&, Size) override { return Node(Size{50, 50}).move_to({0, 0}); }
    void draw(Renderer& r, const Theme&, const DrawStyle&, const Layout& l, const Cursor&) const override {
        r.fill(l.bounds(), Color::hex(0x00ff00));
    }
    Status on_event(const Event&, const Layout&, const Cursor&, Renderer&, Shell&) override { return Status::Ignored; }
};

class Probe final : public Widget {
public:
    Probe(std::string name, Size size, bool overlay) : name_(std::move(name)), size_(size), overlay_(overlay) {}
    Lengths size() const override { return {size_.width, size_.height}; }
    Node layout(Tree&, Renderer&, const Limits& limits) const override {
        return Node(limits.resolve(size_.width, size_.height, size_));
    }
    void draw(const Tree&, Renderer& r, const Theme&, const DrawStyle&, const Layout& l, const Cursor&,
              const Rect&) const override {
        r.fill(l.bounds(), Color::hex(0xff0000));
    }
    // The tag and state() must both use ProbeState, since on_event and presses() read the tree's
    // state as that type.
    Tag tag() const override { return Tag::of<ProbeState>(); }
    std::unique_ptr<State> state() const override { return std::make_unique<ProbeState>(); }
    Status on_event(Tree& tree, const Event& e, const Layout& l, const Cursor& c, Renderer&, Shell& shell,
                    const Rect&) const override {
        // The button is not checked, so a press of any button counts. A press outside the bounds
        // leaves the count alone.
        if (!std::holds_alternative<event::MousePressed>(e) || !c.is_over(l.bounds())) return Status::Ignored;
        tree.state_as<ProbeState>().presses++;
        shell.publish(std::string(name_));
        return Status::Captured;
    }
    std::unique_ptr<Overlay> overlay(Tree&, const Layout&, Renderer&, Vector) const override {
        return overlay_ ? std::make_unique<ProbeOverlay>() : nullptr;
    }

private:
    std::string name_;
    Size size_;
    bool overlay_;
};

}  // namespace

WidgetPtr probe(std::string name, Size size, bool with_overlay) {
    return std::make_shared<Probe>(std::move(name), size, with_overlay);
}

}  // namespace kit_test
