/*
 * Shows a long list of equally tall rows while holding widgets and trees only for those near the
 * visible span. The span travels down through nested layouts in a global pointer, which scope
 * objects set, shift and restore. layout() turns it into a range of row indexes and hold() makes
 * the state match that range, reusing what it can. Drawing, events and the remaining passes then
 * walk the held rows, so they depend on a layout having run first. The rows live in the tree's
 * state, not in the widget, and so outlast the widget that built them.
 */
#include "kit/list.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_map>

#include "kit/describe.h"

namespace kit {

namespace detail {

namespace {
// Main thread only, like all layout.
VisibleSpan* g_span = nullptr;
}  // namespace

// Publishes the caller's span for the lifetime of this object and puts the previous one back
// afterwards. Only a pointer is kept, so the span must outlive the object, and nested scopes must
// end in reverse order.
ShowSpan::ShowSpan(VisibleSpan& span) : outer_(g_span) { g_span = &span; }
ShowSpan::~ShowSpan() { g_span = outer_; }
VisibleSpan* visible_span() { return g_span; }

// Restates the span in the coordinates of something `dy` further down: 100 .. 500 shifted by 120
// becomes -20 .. 380. Without an outer span nothing is published, and the destructor has nothing
// to undo.
ShiftSpan::ShiftSpan(float dy) : outer_(g_span) {
    if (!outer_) return;
    shifted_ = {outer_->top - dy, outer_->bottom - dy, false};
    g_span = &shifted_;
}
ShiftSpan::~ShiftSpan() {
    if (!outer_) return;
    // Passes the mark outward, keeping one already set by an earlier sibling.
    outer_->used = outer_->used || shifted_.used;
    g_span = outer_;
}

}  // namespace detail

namespace {

// Tells widget objects apart even when one is freed and another takes its address.
struct Serial {
    std::uint64_t value = next();
    Serial() = default;
    // A copy draws a new number, since the copy may be given another builder and must not pass for
    // the maker of the rows held.
    Serial(const Serial&) : value(next()) {}
    Serial& operator=(const Serial&) {
        value = next();
        return *this;
    }
    // Numbers start at 1, so the initial `source` of 0 matches no widget and the first hold()
    // builds its rows.
    static std::uint64_t next() {
        static std::uint64_t last = 0;
        return ++last;
    }
};

struct FixedListState final : State {
    // Rows first .. first + rows.size() are held: their widgets, keys and (as the
    // node's children) their trees.
    std::size_t first = 0;
    // Entry j here, in `keys` and in the node's children belongs to row first + j; hold() replaces
    // the three together.
    std::vector<WidgetPtr> rows;
    std::vector<std::uint64_t> keys;
    // The list widget whose builder made `rows`.
    std::uint64_t source = 0;
};

}  // namespace

// A row's place follows from its index and pitch() alone, so rows that are not held need no
// measuring.
class FixedListWidget final : public Widget {
public:
    std::size_t count = 0;
    float row_height = 0;
    float spacing = 0;
    Padding padding;
    Length width = Fill;
    // Rows held beyond the span on either side, so that a small scroll stays within those made.
    std::size_t margin = 4;
    std::function<AnyElement(std::size_t)> build;
    std::function<std::uint64_t(std::size_t)> key_of;
    Serial serial;

    float pitch() const { return row_height + spacing; }
    // There is one gap fewer than there are rows: 3 rows of 20 with spacing 4 take 68 plus
    // padding. An empty list is just its padding, with no negative gap.
    float extent() const {
        const float n = static_cast<float>(count);
        return padding.vertical() + (count == 0 ? 0 : n * row_height + (n - 1) * spacing);
    }
    // Without `key_of` the index is the key, so after an insertion at the top the old trees stay
    // with their positions, not their items.
    std::uint64_t key(std::size_t i) const { return key_of ? key_of(i) : static_cast<std::uint64_t>(i); }

    Lengths size() const override { return {width, Length::fixed(extent())}; }
    Tag tag() const override { return Tag::of<FixedListState>(); }
    std::unique_ptr<State> state() const override { return std::make_unique<FixedListState>(); }

    // Holds rows lo .. hi (within the count), keeping the trees of rows held before:
    // by index when this list made them, else by key, diffed against the new widget.
    void hold(Tree& tree, std::size_t lo, std::size_t hi) const {
        auto& st = tree.state_as<FixedListState>();
        // The count may have fallen since the range was taken. Clipping `hi` first and then `lo`
        // to it keeps hi - lo from wrapping below zero.
        hi = std::min(hi, count);
        lo = std::min(lo, hi);
        const bool mine = st.source == serial.value;
        if (mine && lo == st.first && hi - lo == st.rows.size()) return;
        std::unordered_map<std::uint64_t, std::size_t> old;
        if (!mine) {
            old.reserve(st.keys.size());
            // Of duplicate keys the first is kept; a second new row with that key finds its tree
            // taken and starts afresh.
            for (std::size_t j = 0; j < st.keys.size(); ++j) old.emplace(st.keys[j], j);
        }
        std::vector<bool> taken(st.rows.size(), false);
        std::vector<WidgetPtr> rows;
        std::vector<std::uint64_t> keys;
        std::vector<Tree> trees;
        rows.reserve(hi - lo);
        keys.reserve(hi - lo);
        trees.reserve(hi - lo);
        for (std::size_t i = lo; i < hi; ++i) {
            // Same builder, so the widget moves over without a build or a diff. Going from 10 ..
            // 20 to 12 .. 22 keeps rows 12 to 19, builds 20 and 21, and drops 10 and 11.
            if (mine && i >= st.first && i - st.first < st.rows.size()) {
                const std::size_t j = i - st.first;
                rows.push_back(st.rows[j]);
                keys.push_back(st.keys[j]);
                trees.push_back(std::move(tree.children[j]));
                taken[j] = true;
                continue;
            }
            WidgetPtr w = build(i).widget();
            if (!w) w = empty_widget();
            const std::uint64_t k = key(i);
            auto it = mine ? old.end() : old.find(k);
            // A tree goes to one row at most, and only to a widget of the same tag, because its
            // state is read as the type that tag stands for.
            if (it != old.end() && !taken[it->second] && tree.children[it->second].tag == w->tag()) {
                trees.push_back(std::move(tree.children[it->second]));
                taken[it->second] = true;
                trees.back().diff(*w);
            } else {
                trees.push_back(Tree::of(*w));
            }
            rows.push_back(std::move(w));
            keys.push_back(k);
        }
        // Has to come before the children are replaced; trees marked taken have been moved out and
        // are skipped.
        for (std::size_t j = 0; j < taken.size() && j < tree.children.size(); ++j)
            if (!taken[j]) tree.children[j].drop();
        tree.children = std::move(trees);
        st.rows = std::move(rows);
        st.keys = std::move(keys);
        st.first = lo;
        st.source = serial.value;
    }

    // A new view: the rows held so far come from the last list's builder; make the same
    // rows from this one.
    void diff(Tree& tree) const override {
        const auto& st = tree.state_as<FixedListState>();
        // The serial differs for a new widget, so the rows are built anew and matched by key. If
        // the list is now shorter than `first`, the range becomes empty and the next layout picks
        // the rows to show.
        hold(tree, st.first, st.first + st.rows.size());
    }

    // The rows that meet the span top .. bottom (list coordinates), widened by `extra`.
    std::pair<std::size_t, std::size_t> window(float top, float bottom, std::size_t extra) const {
        // A pitch of zero or less cannot be divided by, so the whole list is taken.
        if (count == 0 || pitch() <= 0) return {0, count};
        const double p = pitch(), n = static_cast<double>(count), m = static_cast<double>(extra);
        // With pitch 20, no padding, a span of 95 .. 210 and extra 1, floor(4.75) - 1 = 3 and
        // ceil(10.5) + 1 = 12, hence rows 3 to 11. Clamping happens before the cast, as a negative
        // or huge double does not convert to size_t.
        const double lo = std::clamp(std::floor((top - padding.top) / p) - m, 0.0, n);
        const double hi = std::clamp(std::ceil((bottom - padding.top) / p) + m, 0.0, n);
        return {static_cast<std::size_t>(lo), static_cast<std::size_t>(std::max(lo, hi))};
    }

    Node layout(Tree& tree, Renderer& r, const Limits& limits) const override {
        // Used when no span is published: the room offered then stands for the view. If an edge is
        // infinite, the whole count is held.
        float top = 0, bottom = limits.max.height;
        if (auto* span = detail::visible_span()) {
            span->used = true;
            top = span->top;
            bottom = span->bottom;
        }
        auto [lo, hi] = std::isinf(bottom) || std::isinf(top) ? std::pair<std::size_t, std::size_t>{0, count}
                                                              : window(top, bottom, margin);
        hold(tree, lo, hi);
        auto& st = tree.state_as<FixedListState>();

        Limits l = limits.width(width).height(Length::fixed(extent()));
        const bool open = std::isinf(l.max.width);
        const float inner = open ? kInfinity : std::max(0.0f, l.max.width - padding.horizontal());
        std::vector<Node> nodes;
        nodes.reserve(st.rows.size());
        float widest = 0;
        for (std::size_t j = 0; j < st.rows.size(); ++j) {
            const bool fill = st.rows[j]->size().width.is_fill() && !open;
            // A filling row is forced to the full inner width, unless that width is unbounded. The
            // height is only capped, so a shorter row leaves the rest of its slot empty.
            Limits rl{{fill ? inner : 0, 0}, {inner, row_height}};
            Node n = st.rows[j]->layout(tree.children[j], r, rl);
            // Placed by its index in the whole list: row 100 with pitch 24 and top padding 8 sits
            // at 2408, whichever rows are held.
            n.move_to({padding.left, padding.top + static_cast<float>(st.first + j) * pitch()});
            widest = std::max(widest, n.size.width);
            nodes.push_back(std::move(n));
        }
        // `widest` covers the held rows only, so a Shrink list can change its width as it scrolls.
        Size size = l.resolve(width, Length::fixed(extent()), {widest + padding.horizontal(), extent()});
        return Node(size, std::move(nodes));
    }

    // The least of the three counts, because diff() can change the rows and trees while the layout
    // at hand is still the earlier one. Indexes below it are valid in all three.
    std::size_t held(const Tree& tree, const Layout& layout) const {
        return std::min({tree.state_as<FixedListState>().rows.size(), tree.children.size(), layout.child_count()});
    }

    // Held rows j0 .. j1 (positions among the held ones) that can meet `area`.
    std::pair<std::size_t, std::size_t> meeting(const Tree& tree, const Layout& layout, const Rect& area) const {
        const auto& st = tree.state_as<FixedListState>();
        const std::size_t n = held(tree, layout);
        const float y = layout.bounds().y;
        auto [lo, hi] = window(area.y - y, area.bottom() - y, 1);
        // Turns a list index into a position among the held rows: with 40 .. 60 held, the window
        // 35 .. 50 becomes 0 .. 10. A window wholly outside gives an empty range.
        auto local = [&](std::size_t i) { return std::clamp(i, st.first, st.first + n) - st.first; };
        return {local(lo), local(hi)};
    }

    void describe(const Tree& tree, const Layout& layout, Description& out) const override {
        auto scope = out.add("list", "", std::nullopt, layout.bounds());
        const auto& st = tree.state_as<FixedListState>();
        const std::size_t n = held(tree, layout);
        for (std::size_t j = 0; j < n; ++j) out.child(*st.rows[j], tree.children[j], layout.child(j));
    }

    void draw(const Tree& tree, Renderer& r, const Theme& theme, const DrawStyle& style, const Layout& layout,
              const Cursor& cursor, const Rect& viewport) const override {
        if (!layout.bounds().intersects(viewport)) return;
        const auto& st = tree.state_as<FixedListState>();
        auto [a, b] = meeting(tree, layout, viewport);
        for (std::size_t j = a; j < b; ++j) {
            // The range from meeting() has a spare row at either end, so the actual bounds are
            // tested again.
            Layout cl = layout.child(j);
            if (cl.bounds().intersects(viewport))
                st.rows[j]->draw(tree.children[j], r, theme, style, cl, cursor, viewport);
        }
    }

    Status on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Renderer& r,
                    Shell& shell, const Rect& viewport) const override {
        std::size_t a = 0, b = held(tree, layout);
        // Pointer moves and wheels matter only where the pointer can be; presses,
        // releases and keys reach every row held.
        if (std::holds_alternative<event::MouseMoved>(event) || std::holds_alternative<event::WheelScrolled>(event))
            std::tie(a, b) = meeting(tree, layout, viewport);
        // A copy, so that the widgets in this loop stay alive and in order even if a handler leads
        // to the state's rows being replaced.
        const std::vector<WidgetPtr> rows = tree.state_as<FixedListState>().rows;
        // A capture does not end the loop; the later rows still get the event, and the results are
        // merged.
        Status s = Status::Ignored;
        for (std::size_t j = a; j < b; ++j)
            s = merge(s, rows[j]->on_event(tree.children[j], event, layout.child(j), cursor, r, shell, viewport));
        return s;
    }

    Interaction mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor, const Rect& viewport,
                                  Renderer& r) const override {
        if (!cursor.position) return Interaction::None;
        const auto& st = tree.state_as<FixedListState>();
        // A one by one box at the pointer narrows the search to a few rows; is_over() then
        // decides, since the pointer may be in the spacing between them.
        auto [a, b] = meeting(tree, layout, Rect{cursor.position->x, cursor.position->y, 1, 1});
        Interaction best = Interaction::None;
        for (std::size_t j = a; j < b; ++j) {
            Layout cl = layout.child(j);
            if (cursor.is_over(cl.bounds()))
                best = std::max(best, st.rows[j]->mouse_interaction(tree.children[j], cl, cursor, viewport, r));
        }
        return best;
    }

    // Reaches the held rows only; an operation does not find a widget in a row that is scrolled
    // far away.
    void operate(Tree& tree, const Layout& layout, Renderer& r, Operation& op) const override {
        const std::vector<WidgetPtr> rows = tree.state_as<FixedListState>().rows;
        const std::size_t n = held(tree, layout);
        for (std::size_t j = 0; j < n; ++j) rows[j]->operate(tree.children[j], layout.child(j), r, op);
    }

    // The first held row that offers an overlay wins, and the rows after it are not asked.
    std::unique_ptr<Overlay> overlay(Tree& tree, const Layout& layout, Renderer& r, Vector t) const override {
        const auto& st = tree.state_as<FixedListState>();
        const std::size_t n = held(tree, layout);
        for (std::size_t j = 0; j < n; ++j)
            if (auto o = st.rows[j]->overlay(tree.children[j], layout.child(j), r, t)) return o;
        return nullptr;
    }
};

FixedList::FixedList(std::size_t count, float row_height, std::function<AnyElement(std::size_t)> build)
    : w_(std::make_shared<FixedListWidget>()) {
    w_->count = count;
    w_->row_height = row_height;
    w_->build = std::move(build);
}
// The setters write through unshared(w_), and the comma expression then returns the list itself
// for chaining.
FixedList& FixedList::spacing(float px) { return unshared(w_)->spacing = px, *this; }
FixedList& FixedList::padding(Padding p) { return unshared(w_)->padding = p, *this; }
FixedList& FixedList::width(Length w) { return unshared(w_)->width = w, *this; }
FixedList& FixedList::margin(std::size_t rows) { return unshared(w_)->margin = rows, *this; }
FixedList& FixedList::key(std::function<std::uint64_t(std::size_t)> key) {
    return unshared(w_)->key_of = std::move(key), *this;
}
WidgetPtr FixedList::erase() const { return w_; }

}  // namespace kit
