#pragma once
// Button: content in a styled box that publishes a message when clicked. Without a
// message it is disabled.

#include <any>
#include <memory>

#include "kit/element.h"
#include "kit/style.h"

namespace kit {

class ButtonWidget;

class Button {
public:
    explicit Button(AnyElement content);
    template <class M>
    Button& on_press(M message) {
        return set_on_press(std::any(std::move(message)));
    }
    Button& width(Length w);
    Button& height(Length h);
    Button& padding(Padding p);
    Button& style(ButtonStyleFn f);
    Button& clip(bool on = true);
    WidgetPtr erase() const;

private:
    Button& set_on_press(std::any message);
    std::shared_ptr<ButtonWidget> w_;
};

inline Button button(AnyElement content) { return Button(std::move(content)); }

}  // namespace kit
