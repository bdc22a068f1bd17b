#pragma once
// Widget operations as tasks: applied after the next view and layout, so a widget
// mounted by that very update is found.

#include "kit/task.h"

namespace kit {

namespace detail {
std::unique_ptr<Operation> focus_operation(WidgetId id);
std::unique_ptr<Operation> scroll_operation(WidgetId id, AbsoluteOffset offset);
std::unique_ptr<Operation> snap_operation(WidgetId id, RelativeOffset offset);
std::unique_ptr<Operation> into_view_operation(WidgetId id, float top, float bottom);
std::unique_ptr<Operation> unfocus_operation();

template <class Message>
Task<Message> operation_task(std::function<std::unique_ptr<Operation>()> make) {
    Action a;
    a.kind = Action::Kind::Operate;
    a.operation = std::move(make);
    return Task<Message>(std::move(a));
}
}  // namespace detail

// Focuses the focusable widget with `id` and takes the focus from every other one.
template <class Message>
Task<Message> focus(WidgetId id) {
    return detail::operation_task<Message>([id] { return detail::focus_operation(id); });
}

template <class Message>
Task<Message> scroll_to(WidgetId id, AbsoluteOffset offset) {
    return detail::operation_task<Message>([id, offset] { return detail::scroll_operation(id, offset); });
}

// Offsets as a share of how far the content can move, 0 to 1.
template <class Message>
Task<Message> snap_to(WidgetId id, RelativeOffset offset) {
    return detail::operation_task<Message>([id, offset] { return detail::snap_operation(id, offset); });
}

// Scrolls the scrollable `id` vertically by the least amount that shows the content
// from `top` to `bottom` (content coordinates, pixels); a span taller than the
// viewport shows its top. A span already in view moves nothing.
template <class Message>
Task<Message> scroll_into_view(WidgetId id, float top, float bottom) {
    return detail::operation_task<Message>([id, top, bottom] { return detail::into_view_operation(id, top, bottom); });
}

}  // namespace kit
