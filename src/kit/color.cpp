/*
 * Blends colours, packs them into 0xRRGGBB and shifts their lightness. lighten and darken go
 * through to_hsl, move l within 0-1 and return through from_hsl, with the alpha carried past the
 * conversion.
 */
#include "kit/color.h"

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

struct Hsl {
    float h, s, l;
};

Hsl to_hsl(const Color& c) {
    float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    float l = (mx + mn) / 2, d = mx - mn;
    // Greys leave here, since d divides below; their hue is set to 0.
    if (d <= 0) return {0, 0, l};
    float s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
    float h;
    // Hue is counted in sixths of a turn from the largest channel. The added 6 keeps it from going
    // negative: (1, 0, 0.5) gives -0.5 + 6 = 5.5, returned as 5.5 / 6.
    if (mx == c.r)
        h = (c.g - c.b) / d + (c.g < c.b ? 6 : 0);
    else if (mx == c.g)
        h = (c.b - c.r) / d + 2;
    else
        h = (c.r - c.g) / d + 4;
    return {h / 6, s, l};
}

float hue(float p, float q, float t) {
    // from_hsl passes h plus or minus a third, so one wrap is enough.
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0f / 6) return p + (q - p) * 6 * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
    return p;
}

Color from_hsl(Hsl v, float a) {
    if (v.s <= 0) return {v.l, v.l, v.l, a};
    float q = v.l < 0.5f ? v.l * (1 + v.s) : v.l + v.s - v.l * v.s;
    float p = 2 * v.l - q;
    return {hue(p, q, v.h + 1.0f / 3), hue(p, q, v.h), hue(p, q, v.h - 1.0f / 3), a};
}

}  // namespace

std::uint32_t Color::to_hex() const {
    auto ch = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    return (ch(r) << 16) | (ch(g) << 8) | ch(b);
}

Color mix(const Color& a, const Color& b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

Color lighten(const Color& c, float amount) {
    Hsl v = to_hsl(c);
    v.l = std::min(1.0f, v.l + amount);
    return from_hsl(v, c.a);
}

Color darken(const Color& c, float amount) {
    Hsl v = to_hsl(c);
    v.l = std::max(0.0f, v.l - amount);
    return from_hsl(v, c.a);
}

}  // namespace kit
