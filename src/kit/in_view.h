#pragma once
// InView: an element of a known height, as wide as its room, that is built and laid
// out only once its place comes near the view of the scrollable around it; until then
// it is an empty space of that height. A column of many such elements (the collapsed
// lines of a long thread) costs what is in view, and the elements keep the very places
// they would have had built, as the column still places each one.
//
// The element learns where it is from the columns and boxes around it (list.h). Once
// built it stays built while the views that follow bring an element for the same place.
// `build` runs during a layout, until the next view call replaces the element: it may
// refer to the state the view was given, which must stay put until then (the
// application's state does), and it is told nothing of the height: what it builds
// should be that tall.

#include <functional>
#include <memory>

#include "kit/element.h"

namespace kit {

class InViewWidget;

class InView {
public:
    InView(float height, std::function<AnyElement()> build);
    WidgetPtr erase() const;

private:
    std::shared_ptr<InViewWidget> w_;
};

template <class F>
InView in_view(float height, F build) {
    return InView(height, [build = std::move(build)]() -> AnyElement { return AnyElement(build()); });
}

}  // namespace kit
