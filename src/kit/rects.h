#pragma once
// Rectangle merging for the repaint: how the parts a frame comparison found are joined
// into fewer, larger ones to paint and send. It only tunes the cost of a repaint; what
// must be repainted is decided in frame.cpp, and every join here covers at least what it
// joins.

#include <algorithm>
#include <cmath>
#include <vector>

#include "kit/geometry.h"

namespace kit::rects {

// The whole pixels a rect touches.
inline Rect pixels(const Rect& r) {
    const float l = std::floor(r.x), t = std::floor(r.y);
    return {l, t, std::ceil(r.right()) - l, std::ceil(r.bottom()) - t};
}

inline bool touch(const Rect& a, const Rect& b) {
    return a.x <= b.right() && b.x <= a.right() && a.y <= b.bottom() && b.y <= a.bottom();
}

inline Rect bounding(const Rect& a, const Rect& b) {
    const float l = std::min(a.x, b.x), t = std::min(a.y, b.y);
    return {l, t, std::max(a.right(), b.right()) - l, std::max(a.bottom(), b.bottom()) - t};
}

inline float area(const Rect& r) { return r.width * r.height; }

// Replaces two rects `joins` holds for with their bounding rect, until it holds for no
// two. `joins` never holds for rects more than `reach` apart down the window, so with
// the rects sorted by their tops each meets only those that start above its bottom
// plus that; a join keeps the top of the upper one and the order.
template <class Joins>
void join_while(std::vector<Rect>& rects, float reach, Joins joins) {
    std::sort(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) { return a.y < b.y; });
    std::vector<char> gone(rects.size(), 0);
    bool again = true;
    while (again) {
        again = false;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (gone[i]) continue;
            // A rect that grew may now join one it passed over: look again from the start.
            for (std::size_t j = i + 1; j < rects.size() && rects[j].y <= rects[i].bottom() + reach;) {
                if (!gone[j] && joins(rects[i], rects[j])) {
                    rects[i] = bounding(rects[i], rects[j]);
                    gone[j] = 1;
                    again = true;
                    j = i + 1;
                } else {
                    ++j;
                }
            }
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < rects.size(); ++i)
            if (!gone[i]) rects[kept++] = rects[i];
        rects.resize(kept);
        gone.assign(kept, 0);
    }
}

// Merges rects that touch where their bounding rect adds little, until none do; what
// they cover only grows. Past about a thousand, their bounding rect.
std::vector<Rect> merged(std::vector<Rect> rects);

// Many small parts (the texts of rows that moved) cost more to paint and to send to
// the screen one by one than the bands of the window they lie in: past a few, parts
// side by side in the same row become one, and so do rows of about the same width
// less than a short gap apart.
std::vector<Rect> banded(std::vector<Rect> rects);

}  // namespace kit::rects
