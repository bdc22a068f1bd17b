#pragma once
// Scrollable: shows part of a taller (or wider) content, moved by the wheel and by
// dragging its scroller. The offset lives in the widget state, so it survives rebuilds.

#include <any>
#include <functional>
#include <memory>

#include "kit/element.h"

namespace kit {

enum class Direction : std::uint8_t { Vertical, Horizontal, Both };

// What a scrollable shows. Its on_scroll hears of it on every scroll, and after each
// layout that changed it: the first one, a new size or content, an offset an operation
// set.
struct Viewport {
    AbsoluteOffset absolute;
    RelativeOffset relative;  // 0 to 1 of how far the content can move; 0 when it cannot
    Rect bounds;
    Size content;
};

class ScrollableWidget;

class ScrollableBuilder {
public:
    explicit ScrollableBuilder(AnyElement content);
    ScrollableBuilder& direction(Direction d);
    ScrollableBuilder& id(WidgetId id);
    ScrollableBuilder& width(Length w);
    ScrollableBuilder& height(Length h);
    ScrollableBuilder& scrollbar_width(float px);
    ScrollableBuilder& scroller_width(float px);
    template <class F>
    ScrollableBuilder& on_scroll(F f) {
        return set_on_scroll([f = std::move(f)](const Viewport& v) -> std::any { return std::any(f(v)); });
    }
    WidgetPtr erase() const;

private:
    ScrollableBuilder& set_on_scroll(std::function<std::any(const Viewport&)> f);
    std::shared_ptr<ScrollableWidget> w_;
};

inline ScrollableBuilder scrollable(AnyElement content) { return ScrollableBuilder(std::move(content)); }

}  // namespace kit
