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
#include "kit/frame.h"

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

// An element built by `build(shown)` from the value `shown` alone (a plain struct of
// what it shows), again only when a field of it changes: the hash is made of every
// field of `shown`, so what the element shows and what tells when to build it again
// are one list.
template <class Shown, class F>
Lazy lazy_of(Shown shown, F build) {
    const std::uint64_t hash = Digest(0x6c617a79).add_fields(shown).value();
    return Lazy(hash, [shown = std::move(shown), build = std::move(build)]() -> AnyElement {
        return AnyElement(build(shown));
    });
}

}  // namespace kit
