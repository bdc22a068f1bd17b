/*
 * Two policies for thinning out a list of rects, each giving join_while its own test for which
 * pairs to join.
 */
#include "kit/rects.h"

#include <algorithm>

namespace kit::rects {

std::vector<Rect> merged(std::vector<Rect> rects) {
    if (rects.size() > 1024) {
        Rect all = rects.front();
        for (const Rect& r : rects) all = bounding(all, r);
        return {all};
    }
    join_while(rects, 0, [](const Rect& a, const Rect& b) {
        // Two 10 by 10 squares sharing a side bound 200, within 250, and join; sharing only a
        // corner they bound 400 and stay apart.
        return touch(a, b) && area(bounding(a, b)) <= 1.25f * (area(a) + area(b));
    });
    return rects;
}

std::vector<Rect> banded(std::vector<Rect> rects) {
    constexpr std::size_t kFew = 8;
    constexpr float kGap = 16;
    if (rects.size() <= kFew) return rects;
    auto joins = [](const Rect& a, const Rect& b) {
        // A negative overlap is a gap: -10 means 10 apart.
        const float over_y = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
        const float over_x = std::min(a.right(), b.right()) - std::max(a.x, b.x);
        return over_y >= 0.5f * std::max(a.height, b.height) ||
               (over_y >= -kGap && over_x >= 0.5f * std::max(a.width, b.width));
    };
    // The reach must cover the gap the test allows, or join_while would pass over pairs.
    join_while(rects, kGap, joins);
    return rects;
}

}  // namespace kit::rects
