#pragma once
// Hide-in-place: wraps an element and can stop drawing it without taking it out of
// the tree, so its widget state (a scroll offset above all) survives while hidden.

#include <utility>

#include "kit/element.h"

namespace ui::hideable {

// The widget itself: tag, state and children are the content's, so the state tree
// is the same whether the content shows or not.
kit::WidgetPtr make_widget(kit::WidgetPtr content, bool visible);

template <class Message>
class Hideable {
public:
    Hideable(kit::Element<Message> content, bool visible) : content(std::move(content)), visible(visible) {}

    kit::WidgetPtr erase() const { return make_widget(content.widget(), visible); }
    operator kit::Element<Message>() const {
        return kit::Element<Message>(erase());
    }  // NOLINT: converts like any widget

    kit::Element<Message> content;
    bool visible;
};

}  // namespace ui::hideable
