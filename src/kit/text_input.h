#pragma once
// Single-line text input. The application holds the value: the input shows what the
// view passes and publishes the whole new text on every edit. While focused it takes
// every key but Tab, Up and Down; Escape only takes the focus away.

#include <any>
#include <functional>
#include <memory>
#include <string>

#include "kit/element.h"
#include "kit/paint.h"
#include "kit/theme.h"

namespace kit {

struct TextInputStyle {
    Color background;
    Border border;
    Color text;
    Color placeholder;
    Color selection;
    Color caret;
};
using TextInputStyleFn = std::function<TextInputStyle(const Theme&, bool focused)>;
TextInputStyle default_text_input(const Theme& theme, bool focused);

class TextInputWidget;

class TextInput {
public:
    TextInput(std::string placeholder, std::string value);
    TextInput& id(WidgetId id);
    template <class F>
    TextInput& on_input(F f) {
        return set_on_input([f = std::move(f)](std::string s) -> std::any { return std::any(f(std::move(s))); });
    }
    template <class M>
    TextInput& on_submit(M message) {
        return set_on_submit(std::any(std::move(message)));
    }
    TextInput& size(float px);
    TextInput& padding(Padding p);
    TextInput& width(Length w);
    TextInput& font(Font f);
    TextInput& style(TextInputStyleFn f);
    WidgetPtr erase() const;

private:
    TextInput& set_on_input(std::function<std::any(std::string)> f);
    TextInput& set_on_submit(std::any m);
    std::shared_ptr<TextInputWidget> w_;
};

inline TextInput text_input(std::string placeholder, std::string value) {
    return TextInput(std::move(placeholder), std::move(value));
}

}  // namespace kit
