#pragma once
// Checkbox: a box with a tick and an optional label; toggling publishes the new state.

#include <any>
#include <functional>
#include <memory>
#include <string>

#include "kit/element.h"

namespace kit {

class CheckboxWidget;

class Checkbox {
public:
    Checkbox(std::string label, bool checked);
    template <class F>
    Checkbox& on_toggle(F f) {
        return set_on_toggle([f = std::move(f)](bool v) -> std::any { return std::any(f(v)); });
    }
    Checkbox& size(float box_px);
    Checkbox& spacing(float px);
    Checkbox& text_size(float px);
    WidgetPtr erase() const;

private:
    Checkbox& set_on_toggle(std::function<std::any(bool)> f);
    std::shared_ptr<CheckboxWidget> w_;
};

inline Checkbox checkbox(std::string label, bool checked) { return Checkbox(std::move(label), checked); }

}  // namespace kit
