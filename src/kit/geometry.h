/*
 * Small value types for places, offsets, sizes and boxes, with the arithmetic on them. A box is
 * stored as its top-left corner and size, so its far edges are computed on demand, and its methods
 * return new values instead of changing it.
 */
#pragma once
// Plain geometry of the kit: logical pixels as floats, origin at the top left.

#include <algorithm>
#include <limits>

namespace kit {

inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct Point {
    float x = 0;
    float y = 0;
};

struct Vector {
    float x = 0;
    float y = 0;
};

struct Size {
    float width = 0;
    float height = 0;
};

struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    Point position() const { return {x, y}; }
    Size size() const { return {width, height}; }
    Point center() const { return {x + width / 2, y + height / 2}; }
    float right() const { return x + width; }
    float bottom() const { return y + height; }
    // Left and top edges count as inside, right and bottom ones do not: from x 0 with width 10, 0
    // is in and 10 is out.
    bool contains(Point p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    bool intersects(const Rect& o) const { return x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom(); }
    Rect intersection(const Rect& o) const {
        float l = std::max(x, o.x), t = std::max(y, o.y);
        float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
        // Boxes apart or merely touching give zero size, never a negative one: spans 0 to 10 and
        // 15 to 20 give l = 15, r = 10, hence width 0.
        if (r <= l || b <= t) return {l, t, 0, 0};
        return {l, t, r - l, b - t};
    }
    Rect translated(Vector v) const { return {x + v.x, y + v.y, width, height}; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Space inside a box, per side.
struct Padding {
    float top = 0;
    float right = 0;
    float bottom = 0;
    float left = 0;

    constexpr Padding() = default;
    constexpr Padding(float all) : top(all), right(all), bottom(all), left(all) {}  // NOLINT: implicit on purpose
    constexpr Padding(float vertical, float horizontal)
        : top(vertical), right(horizontal), bottom(vertical), left(horizontal) {}
    constexpr Padding(float t, float r, float b, float l) : top(t), right(r), bottom(b), left(l) {}

    float horizontal() const { return left + right; }
    float vertical() const { return top + bottom; }
};

enum class Align { Start, Center, End };

inline float align_offset(Align a, float free) {
    // Content larger than its space makes this negative; clamped, it starts at the near edge under
    // every alignment: -20 with Center gives 0, not -10.
    free = std::max(free, 0.0f);
    switch (a) {
        case Align::Start:
            return 0;
        case Align::Center:
            return free / 2;
        case Align::End:
            return free;
    }
    return 0;
}

}  // namespace kit
