#include "kit/frame.h"

#include <algorithm>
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

float area(const Rect& r) { return r.width * r.height; }

// Replaces two rects `joins` holds for with their bounding rect, until it holds for no
// two.
template <class Joins>
void join_while(std::vector<Rect>& rects, Joins joins) {
    bool again = true;
    while (again) {
        again = false;
        for (std::size_t i = 0; i < rects.size(); ++i)
            for (std::size_t j = i + 1; j < rects.size();)
                if (joins(rects[i], rects[j])) {
                    rects[i] = bounding(rects[i], rects[j]);
                    rects[j] = rects.back();
                    rects.pop_back();
                    again = true;
                } else {
                    ++j;
                }
    }
}

// Merges rects that touch where their bounding rect adds little, until none do; what
// they cover only grows. Past a few hundred, their bounding rect.
std::vector<Rect> merged(std::vector<Rect> rects) {
    if (rects.size() > 256) {
        Rect all = rects.front();
        for (const Rect& r : rects) all = bounding(all, r);
        return {all};
    }
    join_while(rects, [](const Rect& a, const Rect& b) {
        return touch(a, b) && area(bounding(a, b)) <= 1.25f * (area(a) + area(b));
    });
    return rects;
}

// Many small parts (the texts of rows that moved) cost more to paint and to send to
// the screen one by one than the bands of the window they lie in: past a few, parts
// side by side in the same row become one, and so do rows of about the same width
// less than a short gap apart.
std::vector<Rect> banded(std::vector<Rect> rects) {
    constexpr std::size_t kFew = 8;
    constexpr float kGap = 16;
    if (rects.size() <= kFew) return rects;
    auto joins = [](const Rect& a, const Rect& b) {
        const float over_y = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
        const float over_x = std::min(a.right(), b.right()) - std::max(a.x, b.x);
        return over_y >= 0.5f * std::max(a.height, b.height) ||
               (over_y >= -kGap && over_x >= 0.5f * std::max(a.width, b.width));
    };
    join_while(rects, joins);
    return rects;
}

}  // namespace

namespace {

// Matches the marks `b` lists to equal marks `a` lists, keeping their order: what both
// begin and end with as it is, and in between each mark of `b` in turn to the first
// equal mark of `a` past the last one matched. Says which of each were matched.
void match(const std::vector<const Mark*>& a, const std::vector<const Mark*>& b, std::vector<bool>& a_kept,
           std::vector<bool>& b_kept) {
    a_kept.assign(a.size(), false);
    b_kept.assign(b.size(), false);
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && *a[head] == *b[head]) a_kept[head] = b_kept[head] = true, ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && *a[a.size() - 1 - tail] == *b[b.size() - 1 - tail]) {
        a_kept[a.size() - 1 - tail] = b_kept[b.size() - 1 - tail] = true;
        ++tail;
    }
    const std::size_t a_end = a.size() - tail, b_end = b.size() - tail;
    struct Candidates {
        std::vector<std::size_t> at;  // ascending
        std::size_t next = 0;
    };
    std::unordered_map<std::uint64_t, Candidates> by_digest;
    by_digest.reserve(a_end - head);
    for (std::size_t i = head; i < a_end; ++i) by_digest[a[i]->digest].at.push_back(i);
    std::size_t last = head;  // matches lie at or past this
    for (std::size_t j = head; j < b_end; ++j) {
        auto it = by_digest.find(b[j]->digest);
        if (it == by_digest.end()) continue;
        Candidates& c = it->second;
        while (c.next < c.at.size() && (c.at[c.next] < last || !(*a[c.at[c.next]] == *b[j]))) ++c.next;
        if (c.next == c.at.size()) continue;
        const std::size_t i = c.at[c.next++];
        a_kept[i] = b_kept[j] = true;
        last = i + 1;
    }
}

void add_part(std::vector<Rect>& out, const Rect& r) {
    if (r.width > 0 && r.height > 0) out.push_back(pixels(r));
}

std::vector<const Mark*> all_of(const Frame& f) {
    std::vector<const Mark*> out;
    out.reserve(f.marks.size());
    for (const Mark& m : f.marks) out.push_back(&m);
    return out;
}

bool whole_pixels(float v) { return v == std::floor(v); }

// The one scroll area whose content moved by whole pixels, and nothing else about it
// (the same scrollable, viewport and sideways offset, nothing scrolled inside it).
std::optional<std::pair<int, int>> moved_area(const Frame& before, const Frame& after) {
    std::optional<std::pair<int, int>> found;
    for (int j = 0; j < static_cast<int>(after.areas.size()); ++j) {
        const ScrollArea& n = after.areas[j];
        for (int i = 0; i < static_cast<int>(before.areas.size()); ++i) {
            const ScrollArea& o = before.areas[i];
            if (o.identity != n.identity || o.offset.y == n.offset.y) continue;
            if (found || !(o.viewport == n.viewport) || o.offset.x != n.offset.x) return std::nullopt;
            const Rect& v = n.viewport;
            const float dy = o.offset.y - n.offset.y;
            if (!whole_pixels(dy) || std::abs(dy) >= v.height || !whole_pixels(v.x) || !whole_pixels(v.y) ||
                !whole_pixels(v.width) || !whole_pixels(v.height) || v.width <= 0)
                return std::nullopt;
            found = {i, j};
        }
    }
    if (!found) return std::nullopt;
    for (const ScrollArea& a : before.areas)
        if (a.parent == found->first) return std::nullopt;
    for (const ScrollArea& a : after.areas)
        if (a.parent == found->second) return std::nullopt;
    return found;
}

}  // namespace

std::vector<Rect> changed(const Frame& before, const Frame& after) {
    const auto a = all_of(before), b = all_of(after);
    std::vector<bool> a_kept, b_kept;
    match(a, b, a_kept, b_kept);
    std::vector<Rect> out;
    for (std::size_t j = 0; j < b.size(); ++j)
        if (!b_kept[j]) add_part(out, b[j]->extent);
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!a_kept[i]) add_part(out, a[i]->extent);
    return banded(merged(std::move(out)));
}

Changes changes(const Frame& before, const Frame& after) {
    Changes out;
    const auto moved = moved_area(before, after);
    if (!moved) {
        out.parts = changed(before, after);
        return out;
    }
    // The viewport's pixels move by dy with the content. Inside it the content's marks
    // are matched by where they lie in the content; a mark of the content that is not
    // matched is painted again where it is now, and where its old pixels went. Every
    // other mark over the viewport moved with it by mistake, unless it paints the whole
    // viewport in one colour: it is painted again where it is and where its pixels went.
    const Rect view = after.areas[static_cast<std::size_t>(moved->second)].viewport;
    const float dy = before.areas[static_cast<std::size_t>(moved->first)].offset.y -
                     after.areas[static_cast<std::size_t>(moved->second)].offset.y;
    std::vector<const Mark*> a_in, a_out, b_in, b_out;
    for (const Mark& m : before.marks) (m.area == moved->first ? a_in : a_out).push_back(&m);
    for (const Mark& m : after.marks) (m.area == moved->second ? b_in : b_out).push_back(&m);
    std::vector<bool> a_kept, b_kept;
    std::vector<Rect> parts;
    match(a_in, b_in, a_kept, b_kept);
    for (std::size_t j = 0; j < b_in.size(); ++j)
        if (!b_kept[j]) add_part(parts, b_in[j]->extent);
    for (std::size_t i = 0; i < a_in.size(); ++i)
        if (!a_kept[i]) add_part(parts, a_in[i]->extent.translated({0, dy}).intersection(view));
    match(a_out, b_out, a_kept, b_kept);
    auto over_view = [&](const Mark& m, bool kept) {
        if (!kept) add_part(parts, m.extent);
        if (!m.extent.intersects(view)) return;
        if (m.cover && m.cover->x <= view.x && m.cover->y <= view.y && m.cover->right() >= view.right() &&
            m.cover->bottom() >= view.bottom())
            return;
        const Rect inside = m.extent.intersection(view);
        add_part(parts, inside);
        add_part(parts, inside.translated({0, dy}).intersection(view));
    };
    for (std::size_t j = 0; j < b_out.size(); ++j) over_view(*b_out[j], b_kept[j]);
    for (std::size_t i = 0; i < a_out.size(); ++i) over_view(*a_out[i], a_kept[i]);
    // What moves in from outside the viewport.
    if (dy < 0)
        add_part(parts, {view.x, view.bottom() + dy, view.width, -dy});
    else
        add_part(parts, {view.x, view.y, view.width, dy});
    out.scroll = view;
    out.dy = dy;
    out.parts = banded(merged(std::move(parts)));
    return out;
}

}  // namespace kit
