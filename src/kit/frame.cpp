#include "kit/frame.h"

#include <cmath>
#include <functional>
#include <unordered_map>

namespace kit {

Digest& Digest::add(std::string_view s) {
    return add(static_cast<std::uint64_t>(std::hash<std::string_view>()(s))).add(std::uint64_t{s.size()});
}

namespace {

// The whole pixels a rect touches.
Rect pixels(const Rect& r) {
    const float l = std::floor(r.x), t = std::floor(r.y);
    return {l, t, std::ceil(r.right()) - l, std::ceil(r.bottom()) - t};
}

bool touch(const Rect& a, const Rect& b) {
    return a.x <= b.right() && b.x <= a.right() && a.y <= b.bottom() && b.y <= a.bottom();
}

Rect bounding(const Rect& a, const Rect& b) {
    const float l = std::min(a.x, b.x), t = std::min(a.y, b.y);
    return {l, t, std::max(a.right(), b.right()) - l, std::max(a.bottom(), b.bottom()) - t};
}

// Merges rects that touch until none do; what they cover only grows. Past a few
// hundred, their bounding rect.
std::vector<Rect> merged(std::vector<Rect> rects) {
    if (rects.size() > 256) {
        Rect all = rects.front();
        for (const Rect& r : rects) all = bounding(all, r);
        return {all};
    }
    bool again = true;
    while (again) {
        again = false;
        for (std::size_t i = 0; i < rects.size(); ++i)
            for (std::size_t j = i + 1; j < rects.size();)
                if (touch(rects[i], rects[j])) {
                    rects[i] = bounding(rects[i], rects[j]);
                    rects[j] = rects.back();
                    rects.pop_back();
                    again = true;
                } else {
                    ++j;
                }
    }
    return rects;
}

}  // namespace

std::vector<Rect> changed(const Frame& before, const Frame& after) {
    const auto& a = before.marks;
    const auto& b = after.marks;
    // What both begin and end with stays matched as it is.
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    const std::size_t a_end = a.size() - tail, b_end = b.size() - tail;

    // In between, each mark of `after` in turn is matched to the first equal mark of
    // `before` past the last one matched: the matched marks keep their order.
    struct Candidates {
        std::vector<std::size_t> at;  // ascending
        std::size_t next = 0;
    };
    std::unordered_map<std::uint64_t, Candidates> by_digest;
    by_digest.reserve(a_end - head);
    for (std::size_t i = head; i < a_end; ++i) by_digest[a[i].digest].at.push_back(i);
    std::vector<bool> kept(a_end - head, false);
    std::vector<Rect> out;
    std::size_t last = head;  // matches lie at or past this
    for (std::size_t j = head; j < b_end; ++j) {
        bool found = false;
        if (auto it = by_digest.find(b[j].digest); it != by_digest.end()) {
            Candidates& c = it->second;
            while (c.next < c.at.size() && (c.at[c.next] < last || !(a[c.at[c.next]] == b[j]))) ++c.next;
            if (c.next < c.at.size()) {
                const std::size_t i = c.at[c.next++];
                kept[i - head] = true;
                last = i + 1;
                found = true;
            }
        }
        if (!found && b[j].extent.width > 0 && b[j].extent.height > 0) out.push_back(pixels(b[j].extent));
    }
    for (std::size_t i = head; i < a_end; ++i)
        if (!kept[i - head] && a[i].extent.width > 0 && a[i].extent.height > 0) out.push_back(pixels(a[i].extent));
    return merged(std::move(out));
}

}  // namespace kit
