#pragma once
// Painting an element tree into an image with no window (tests, the gallery, the
// benchmark). Includes Qt: not for views.

#include <QImage>

#include "kit/style.h"
#include "kit/user_interface.h"

namespace kit {

// Lays out `ui` for `size` and paints it, background first, into a new image.
QImage paint(UserInterface& ui, Size size, const Theme& theme, const Appearance& appearance);
// The same for a one-off tree.
QImage render(const AnyElement& root, Size size, const Theme& theme, const Appearance& appearance);
// The appearance the kit gives a theme by default.
Appearance default_appearance(const Theme& theme);

}  // namespace kit
