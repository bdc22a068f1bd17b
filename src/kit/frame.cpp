#include "kit/frame.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "kit/rects.h"

namespace kit {

using rects::area;
using rects::banded;
using rects::bounding;
using rects::join_while;
using rects::merged;
using rects::pixels;

Digest& Digest::add(std::string_view s) {
    return add(static_cast<std::uint64_t>(std::hash<std::string_view>()(s))).add(std::uint64_t{s.size()});
}

namespace {

// Matches the keys `b` lists to equal keys `a` lists, keeping their order: what both
// begin and end with as it is, and in between each key of `b` in turn to the first
// equal key of `a` past the last one matched. Says which of each were matched.
void match(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b, std::vector<bool>& a_kept,
           std::vector<bool>& b_kept) {
    a_kept.assign(a.size(), false);
    b_kept.assign(b.size(), false);
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) a_kept[head] = b_kept[head] = true, ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
        a_kept[a.size() - 1 - tail] = b_kept[b.size() - 1 - tail] = true;
        ++tail;
    }
    const std::size_t a_end = a.size() - tail, b_end = b.size() - tail;
    if (head == a_end || head == b_end) return;
    struct Candidates {
        std::vector<std::size_t> at;  // ascending
        std::size_t next = 0;
    };
    std::unordered_map<std::uint64_t, Candidates> by_key;
    by_key.reserve(a_end - head);
    for (std::size_t i = head; i < a_end; ++i) by_key[a[i]].at.push_back(i);
    std::size_t last = head;  // matches lie at or past this
    for (std::size_t j = head; j < b_end; ++j) {
        auto it = by_key.find(b[j]);
        if (it == by_key.end()) continue;
        Candidates& c = it->second;
        while (c.next < c.at.size() && c.at[c.next] < last) ++c.next;
        if (c.next == c.at.size()) continue;
        const std::size_t i = c.at[c.next++];
        a_kept[i] = b_kept[j] = true;
        last = i + 1;
    }
}

void add_part(std::vector<Rect>& out, const Rect& r) {
    if (r.width > 0 && r.height > 0) out.push_back(pixels(r));
}

bool whole_pixels(float v) { return v == std::floor(v); }

bool contains(const Rect& outer, const Rect& r) {
    return outer.x <= r.x && outer.y <= r.y && outer.right() >= r.right() && outer.bottom() >= r.bottom();
}

float total_area(const std::vector<Rect>& rects) {
    float a = 0;
    for (const Rect& r : rects) a += area(r);
    return a;
}

// A mark's key when matched to one `dy` lower down the window.
std::uint64_t key_at(const Mark& m, float dy) {
    return Digest(m.look)
        .add(static_cast<std::uint64_t>(std::llround(static_cast<double>(m.extent.y + dy) * 256)))
        .value();
}

std::vector<std::uint64_t> digests(const Frame& f) {
    std::vector<std::uint64_t> out;
    out.reserve(f.marks.size());
    for (const Mark& m : f.marks) out.push_back(m.digest);
    return out;
}

// What each mark of a frame did from one frame to the next: stayed where it was,
// moved down by the move's dy with the pixels of its band, or neither (it is only in
// this frame).
enum class Fate : std::uint8_t { Alone, Stayed, Moved };

struct Move {
    float dy = 0;
    Rect band;
    std::vector<Fate> a, b;  // for the marks of before and of after
};

// Matches every mark of one frame to one of the other in the same place, keeping the
// order.
void stayed(const Frame& before, const Frame& after, std::vector<Fate>& a, std::vector<Fate>& b) {
    std::vector<bool> a_kept, b_kept;
    match(digests(before), digests(after), a_kept, b_kept);
    a.resize(a_kept.size());
    b.resize(b_kept.size());
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = a_kept[i] ? Fate::Stayed : Fate::Alone;
    for (std::size_t j = 0; j < b.size(); ++j) b[j] = b_kept[j] ? Fate::Stayed : Fate::Alone;
}

// Matches the marks of before that `take_a` admits to those of after that `take_b`
// admits, keeping their order, and gives those matched `fate`: by look `dy` lower down
// the window for Fate::Moved, else by digest.
template <class A, class B>
void match_where(const Frame& before, const Frame& after, Move& mv, A take_a, B take_b, Fate fate) {
    std::vector<std::size_t> ai, bi;
    std::vector<std::uint64_t> ka, kb;
    for (std::size_t i = 0; i < before.marks.size(); ++i)
        if (take_a(i)) {
            const Mark& m = before.marks[i];
            ai.push_back(i);
            ka.push_back(fate == Fate::Moved ? key_at(m, mv.dy) : m.digest);
        }
    for (std::size_t j = 0; j < after.marks.size(); ++j)
        if (take_b(j)) {
            const Mark& m = after.marks[j];
            bi.push_back(j);
            kb.push_back(fate == Fate::Moved ? key_at(m, 0) : m.digest);
        }
    std::vector<bool> a_kept, b_kept;
    match(ka, kb, a_kept, b_kept);
    for (std::size_t k = 0; k < ai.size(); ++k)
        if (a_kept[k]) mv.a[ai[k]] = fate;
    for (std::size_t k = 0; k < bi.size(); ++k)
        if (b_kept[k]) mv.b[bi[k]] = fate;
}

// Which marks of a scroll area moved with the pixels of the move's band (those that
// lie in it in both frames, by look, whatever else they match: a row's icon, the same
// in every row, may land where another row's was), then which of the rest stayed.
void move_band(const Frame& before, const Frame& after, int from, int to, Move& mv) {
    mv.a.assign(before.marks.size(), Fate::Alone);
    mv.b.assign(after.marks.size(), Fate::Alone);
    auto in_band = [&mv](const Mark& m, int area) { return m.area == area && contains(mv.band, pixels(m.extent)); };
    match_where(
        before, after, mv, [&](std::size_t i) { return in_band(before.marks[i], from); },
        [&](std::size_t j) { return in_band(after.marks[j], to); }, Fate::Moved);
    match_where(
        before, after, mv, [&](std::size_t i) { return mv.a[i] == Fate::Alone; },
        [&](std::size_t j) { return mv.b[j] == Fate::Alone; }, Fate::Stayed);
}

// The whole pixels inside a rect.
Rect inner(const Rect& r) {
    const float l = std::ceil(r.x), t = std::ceil(r.y);
    return {l, t, std::max(0.0f, std::floor(r.right()) - l), std::max(0.0f, std::floor(r.bottom()) - t)};
}

// The parts to repaint once the pixels of the move's band moved down by its dy.
std::vector<Rect> parts_after(const Move& mv, const Frame& before, const Frame& after) {
    const Rect& band = mv.band;
    const float dy = mv.dy;
    std::vector<Rect> parts;
    // A mark that did not move with the band, where it lies over it, is painted again
    // where it is and where its pixels went, unless it paints the whole band in one
    // colour (moving such pixels changes none).
    auto stayed_over_band = [&](const Mark& m) {
        if (!m.extent.intersects(band)) return;
        if (m.cover && contains(*m.cover, band)) return;
        const Rect inside = m.extent.intersection(band);
        add_part(parts, inside);
        add_part(parts, inside.translated({0, dy}).intersection(band));
    };
    for (std::size_t j = 0; j < after.marks.size(); ++j) {
        const Mark& m = after.marks[j];
        if (mv.b[j] == Fate::Alone) add_part(parts, m.extent);
        if (mv.b[j] == Fate::Stayed) stayed_over_band(m);
    }
    for (std::size_t i = 0; i < before.marks.size(); ++i) {
        const Mark& m = before.marks[i];
        if (mv.a[i] == Fate::Stayed) stayed_over_band(m);
        if (mv.a[i] != Fate::Alone) continue;
        // Its pixels are where it was, and where they lay in the band, moved with it.
        if (!contains(band, m.extent)) add_part(parts, m.extent);
        add_part(parts, m.extent.intersection(band).translated({0, dy}).intersection(band));
    }
    // What moves into the band from outside it.
    if (dy < 0)
        add_part(parts, {band.x, band.bottom() + dy, band.width, -dy});
    else
        add_part(parts, {band.x, band.y, band.width, dy});
    // What is left to paint lies mostly in a few rows across the band (those cut by its
    // edges, a highlight): each such row is painted whole, so that what goes to the
    // screen is a few rects beside the moved pixels, not a patchwork of both.
    parts = banded(merged(std::move(parts)));
    // Two parts join when they lie side by side in one row and their bounding rect adds
    // no more than the larger covers.
    join_while(parts, 0, [](const Rect& a, const Rect& b) {
        return std::min(a.bottom(), b.bottom()) > std::max(a.y, b.y) &&
               area(bounding(a, b)) - area(a) - area(b) <= std::max(area(a), area(b));
    });
    return parts;
}

// The parts of the window where a mark is only in one of the frames.
std::vector<Rect> alone(const Frame& before, const Frame& after, const std::vector<Fate>& a,
                        const std::vector<Fate>& b) {
    std::vector<Rect> out;
    for (std::size_t j = 0; j < after.marks.size(); ++j)
        if (b[j] == Fate::Alone) add_part(out, after.marks[j].extent);
    for (std::size_t i = 0; i < before.marks.size(); ++i)
        if (a[i] == Fate::Alone) add_part(out, before.marks[i].extent);
    return banded(merged(std::move(out)));
}

bool has_inner_area(const Frame& f, int area) {
    for (const ScrollArea& a : f.areas)
        if (a.parent == area) return true;
    return false;
}

// The scroll areas of both frames that are one scrollable over the same viewport,
// nothing scrolled inside them.
std::vector<std::pair<int, int>> paired_areas(const Frame& before, const Frame& after) {
    std::vector<std::pair<int, int>> out;
    for (int j = 0; j < static_cast<int>(after.areas.size()); ++j)
        for (int i = 0; i < static_cast<int>(before.areas.size()); ++i) {
            const ScrollArea& o = before.areas[static_cast<std::size_t>(i)];
            const ScrollArea& n = after.areas[static_cast<std::size_t>(j)];
            const Rect whole = inner(n.viewport);
            if (o.identity != n.identity || !(o.viewport == n.viewport) || whole.width <= 0 || whole.height <= 0 ||
                has_inner_area(before, i) || has_inner_area(after, j))
                continue;
            out.emplace_back(i, j);
        }
    return out;
}

// Whether any scrollable of both frames is scrolled differently; if only one is, by
// whole pixels down or up and nothing else about it changed, that one.
std::optional<std::pair<int, int>> scrolled_area(const Frame& before, const Frame& after, bool& any) {
    int differ = 0;
    for (const ScrollArea& n : after.areas)
        for (const ScrollArea& o : before.areas)
            if (o.identity == n.identity && (o.offset.y != n.offset.y || o.offset.x != n.offset.x)) ++differ;
    any = differ > 0;
    if (differ != 1) return std::nullopt;
    for (auto [i, j] : paired_areas(before, after)) {
        const ScrollArea& o = before.areas[static_cast<std::size_t>(i)];
        const ScrollArea& n = after.areas[static_cast<std::size_t>(j)];
        const float dy = o.offset.y - n.offset.y;
        if (o.offset.x == n.offset.x && dy != 0 && whole_pixels(dy) && std::abs(dy) < inner(n.viewport).height)
            return std::pair{i, j};
    }
    return std::nullopt;
}

// The content scrolled by whole pixels: its marks move with the viewport's pixels.
Move scrolled(const Frame& before, const Frame& after, std::pair<int, int> areas) {
    Move mv;
    mv.dy = before.areas[static_cast<std::size_t>(areas.first)].offset.y -
            after.areas[static_cast<std::size_t>(areas.second)].offset.y;
    mv.band = inner(after.areas[static_cast<std::size_t>(areas.second)].viewport);
    move_band(before, after, areas.first, areas.second, mv);
    return mv;
}

// The offset the same, a run of the area's marks shifted down or up by the same whole
// number of pixels: the shift most of those that did not stay agree on. None when
// fewer than two do.
std::optional<Move> shifted(const Frame& before, const Frame& after, std::pair<int, int> areas,
                            const std::vector<Fate>& a, const std::vector<Fate>& b) {
    const Rect view = after.areas[static_cast<std::size_t>(areas.second)].viewport;
    // A look many marks share (the rows' backgrounds) tells little about the shift.
    constexpr std::size_t kCommon = 4;
    std::unordered_map<std::uint64_t, std::vector<float>> tops;
    for (std::size_t i = 0; i < before.marks.size(); ++i)
        if (before.marks[i].area == areas.first && a[i] == Fate::Alone)
            tops[before.marks[i].look].push_back(before.marks[i].extent.y);
    std::unordered_map<float, int> votes;
    for (std::size_t j = 0; j < after.marks.size(); ++j) {
        const Mark& m = after.marks[j];
        if (m.area != areas.second || b[j] != Fate::Alone) continue;
        auto it = tops.find(m.look);
        if (it == tops.end() || it->second.size() > kCommon) continue;
        for (float y : it->second) {
            const float dy = m.extent.y - y;
            if (dy != 0 && whole_pixels(dy) && std::abs(dy) < view.height) ++votes[dy];
        }
    }
    float dy = 0;
    int most = 0;
    for (auto [d, n] : votes)
        if (n > most || (n == most && std::abs(d) < std::abs(dy))) dy = d, most = n;
    if (most < 2) return std::nullopt;
    // The band: where the marks that moved and match nothing in place lie, across the
    // whole viewport (a row's pixels reach past its marks).
    Move mv;
    mv.dy = dy;
    mv.a = a;
    mv.b = b;
    match_where(
        before, after, mv, [&](std::size_t i) { return before.marks[i].area == areas.first && a[i] == Fate::Alone; },
        [&](std::size_t j) { return after.marks[j].area == areas.second && b[j] == Fate::Alone; }, Fate::Moved);
    std::optional<Rect> where;
    auto grow = [&](const Rect& r) { where = where ? bounding(*where, r) : r; };
    for (std::size_t i = 0; i < before.marks.size(); ++i)
        if (mv.a[i] == Fate::Moved) grow(before.marks[i].extent);
    for (std::size_t j = 0; j < after.marks.size(); ++j)
        if (mv.b[j] == Fate::Moved) grow(after.marks[j].extent);
    if (!where) return std::nullopt;
    const Rect rows = pixels(*where);
    mv.band = Rect{view.x, rows.y, view.width, rows.height}.intersection(inner(view));
    if (mv.band.height <= std::abs(dy)) return std::nullopt;
    move_band(before, after, areas.first, areas.second, mv);
    return mv;
}

}  // namespace

std::vector<Rect> changed(const Frame& before, const Frame& after) {
    std::vector<Fate> a, b;
    stayed(before, after, a, b);
    return alone(before, after, a, b);
}

Changes changes(const Frame& before, const Frame& after) {
    Changes out;
    bool any_scrolled = false;
    if (const auto areas = scrolled_area(before, after, any_scrolled)) {
        const Move mv = scrolled(before, after, *areas);
        out.scroll = mv.band;
        out.dy = mv.dy;
        out.parts = parts_after(mv, before, after);
        return out;
    }
    std::vector<Fate> a, b;
    stayed(before, after, a, b);
    out.parts = alone(before, after, a, b);
    if (any_scrolled || out.parts.empty()) return out;
    // Moving a band of rows pays when it leaves less to paint.
    float least = total_area(out.parts);
    for (auto areas : paired_areas(before, after)) {
        const auto mv = shifted(before, after, areas, a, b);
        if (!mv) continue;
        std::vector<Rect> parts = parts_after(*mv, before, after);
        const float painted = total_area(parts);
        if (painted >= least) continue;
        least = painted;
        out.scroll = mv->band;
        out.dy = mv->dy;
        out.parts = std::move(parts);
    }
    return out;
}

}  // namespace kit
