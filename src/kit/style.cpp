/*
 * Derives container and button looks from the theme's extended palette. The filled buttons differ
 * only in the colour group they pass to a common helper, while the text button sets its own
 * colours and has no background.
 */
#include "kit/style.h"

namespace kit {

ContainerStyle transparent_container(const Theme&) { return {}; }

ContainerStyle rounded_box(const Theme& theme) {
    const auto& bg = theme.extended_palette().background.weak;
    return {bg.text, bg.color, Border{Color::transparent(), 0, 2}};
}

namespace {

// Pressed looks the same as Active. Hovering swaps in the strong background but keeps the base
// text colour. Disabled halves the existing alpha, so 0.8 becomes 0.4 and a translucent colour
// stays proportionally fainter.
ButtonStyle styled(const Pair& base, const Pair& strong, ButtonStatus status) {
    ButtonStyle s{base.color, base.text, Border{Color::transparent(), 0, 2}};
    switch (status) {
        case ButtonStatus::Active:
        case ButtonStatus::Pressed:
            break;
        case ButtonStatus::Hovered:
            s.background = strong.color;
            break;
        case ButtonStatus::Disabled:
            s.background = base.color.with_alpha(base.color.a * 0.5f);
            s.text_color = base.text.with_alpha(base.text.a * 0.5f);
            break;
    }
    return s;
}

}  // namespace

ButtonStyle primary_button(const Theme& t, ButtonStatus s) {
    const auto& p = t.extended_palette().primary;
    return styled(p.base, p.strong, s);
}

ButtonStyle secondary_button(const Theme& t, ButtonStatus s) {
    const auto& p = t.extended_palette().secondary;
    return styled(p.base, p.strong, s);
}

ButtonStyle danger_button(const Theme& t, ButtonStatus s) {
    const auto& p = t.extended_palette().danger;
    return styled(p.base, p.strong, s);
}

ButtonStyle text_button(const Theme& t, ButtonStatus s) {
    const auto& e = t.extended_palette();
    ButtonStyle st{std::nullopt, e.background.base.text, Border{}};
    if (s == ButtonStatus::Hovered) st.text_color = mix(e.background.base.text, e.primary.base.color, 0.5f);
    // Sets the alpha to 0.5 outright instead of halving it as styled() does.
    if (s == ButtonStatus::Disabled) st.text_color = e.background.base.text.with_alpha(0.5f);
    return st;
}

}  // namespace kit
