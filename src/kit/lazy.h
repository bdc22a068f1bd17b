#pragma once
// Lazy: an element that is built, laid out and diffed again only when its hash
// changes. A long list whose rows are lazy costs little per frame when one row
// changes. The builder runs during the rebuild that follows the view call, so it may
// refer to the state the view was given; but the element it builds is kept for later
// frames, so it must not keep references into the state (a text editor's content).

#include <cstdint>
#include <functional>
#include <memory>

#include "kit/element.h"

namespace kit {

class LazyWidget;

class Lazy {
public:
    Lazy(std::uint64_t hash, std::function<AnyElement()> build);
    WidgetPtr erase() const;

private:
    std::shared_ptr<LazyWidget> w_;
};

template <class F>
Lazy lazy(std::uint64_t hash, F build) {
    return Lazy(hash, [build = std::move(build)]() -> AnyElement { return AnyElement(build()); });
}

}  // namespace kit
