/*
 * Narrows the range of sizes a parent grants and picks a final size within it. The narrowing
 * methods return a changed copy, so calls can be chained. Their order matters: once width() has
 * made min and max equal, a later max_width() cannot go below that value.
 */
#include "kit/layout.h"

#include <cmath>

namespace kit {

namespace {

// The lower bound wins if the two bounds cross.
float clamp_to(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

Limits Limits::width(Length w) const {
    Limits l = *this;
    if (w.kind() == Length::Kind::Fixed) {
        float v = clamp_to(w.value(), min.width, max.width);
        l.min.width = l.max.width = v;
    }
    return l;
}

Limits Limits::height(Length h) const {
    Limits l = *this;
    if (h.kind() == Length::Kind::Fixed) {
        float v = clamp_to(h.value(), min.height, max.height);
        l.min.height = l.max.height = v;
    }
    return l;
}

Limits Limits::max_width(float w) const {
    Limits l = *this;
    l.max.width = std::max(l.min.width, std::min(l.max.width, w));
    return l;
}

Limits Limits::max_height(float h) const {
    Limits l = *this;
    l.max.height = std::max(l.min.height, std::min(l.max.height, h));
    return l;
}

// Stops at zero when the padding is larger than the room; an infinite maximum stays infinite.
Limits Limits::shrink(const Padding& p) const {
    Limits l = *this;
    l.min.width = std::max(0.0f, min.width - p.horizontal());
    l.min.height = std::max(0.0f, min.height - p.vertical());
    l.max.width = std::max(0.0f, max.width - p.horizontal());
    l.max.height = std::max(0.0f, max.height - p.vertical());
    return l;
}

Size Limits::resolve(Length w, Length h, Size intrinsic) const {
    // For the range 0 to 300 and content of 80, Fill gives 300, Shrink gives 80 and Fixed 500
    // gives 300.
    auto axis = [](Length len, float lo, float hi, float content) {
        switch (len.kind()) {
            case Length::Kind::Fill:
            case Length::Kind::FillPortion:
                // Filling an unbounded axis (inside a scrollable) means shrinking.
                return std::isinf(hi) ? clamp_to(content, lo, hi) : hi;
            case Length::Kind::Fixed:
                return clamp_to(len.value(), lo, hi);
            case Length::Kind::Shrink:
                return clamp_to(content, lo, hi);
        }
        return content;
    };
    return {axis(w, min.width, max.width, intrinsic.width), axis(h, min.height, max.height, intrinsic.height)};
}

}  // namespace kit
