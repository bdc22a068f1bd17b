#pragma once
// Mouse area: publishes messages for presses over its content that the content did
// not take. Opaque: takes all mouse input over its area, so nothing below sees it.

#include <any>
#include <memory>

#include "kit/element.h"

namespace kit {

class MouseAreaWidget;

class MouseArea {
public:
    explicit MouseArea(AnyElement content);
    template <class M>
    MouseArea& on_press(M message) {
        return set(0, std::any(std::move(message)));
    }
    template <class M>
    MouseArea& on_release(M message) {
        return set(1, std::any(std::move(message)));
    }
    template <class M>
    MouseArea& on_right_press(M message) {
        return set(2, std::any(std::move(message)));
    }
    WidgetPtr erase() const;

private:
    MouseArea& set(int which, std::any message);
    std::shared_ptr<MouseAreaWidget> w_;
};

inline MouseArea mouse_area(AnyElement content) { return MouseArea(std::move(content)); }

class Opaque {
public:
    explicit Opaque(AnyElement content) : content_(std::move(content)) {}
    WidgetPtr erase() const;

private:
    AnyElement content_;
};

inline Opaque opaque(AnyElement content) { return Opaque(std::move(content)); }

}  // namespace kit
