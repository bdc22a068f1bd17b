#pragma once
// Styles of the styled widgets, and the kit's built-in button styles.

#include <functional>
#include <optional>

#include "kit/paint.h"
#include "kit/theme.h"

namespace kit {

// The window's own look: what shows behind every widget and the default text colour.
struct Appearance {
    Color background;
    Color text_color;
};

struct ContainerStyle {
    std::optional<Color> text_color;  // none: inherited from the nearest styled ancestor
    std::optional<Color> background;
    Border border;
};
using ContainerStyleFn = std::function<ContainerStyle(const Theme&)>;
// No background, no border, text inherited.
ContainerStyle transparent_container(const Theme&);
// The weak background with a small radius.
ContainerStyle rounded_box(const Theme&);

enum class ButtonStatus : std::uint8_t { Active, Hovered, Pressed, Disabled };
struct ButtonStyle {
    std::optional<Color> background;
    Color text_color = Color::black();
    Border border;
};
using ButtonStyleFn = std::function<ButtonStyle(const Theme&, ButtonStatus)>;
// The built-in button styles.
ButtonStyle primary_button(const Theme&, ButtonStatus);
ButtonStyle secondary_button(const Theme&, ButtonStatus);
ButtonStyle danger_button(const Theme&, ButtonStatus);
ButtonStyle text_button(const Theme&, ButtonStatus);

}  // namespace kit
