#pragma once
// Empty space of a given width and height.

#include "kit/element.h"

namespace kit {

class Space {
public:
    Space(Length width, Length height) : width_(width), height_(height) {}
    WidgetPtr erase() const;

private:
    Length width_;
    Length height_;
};

inline Space space(Length width, Length height) { return Space(width, height); }
inline Space horizontal_space(Length width = Fill) { return Space(width, Shrink); }
inline Space vertical_space(Length height = Fill) { return Space(Shrink, height); }

}  // namespace kit
