/*
 * Draws a field with the chosen option and, while it is open, a menu of the options over it. A
 * setter changes a PickData that belongs to its builder alone; the widget and the menu then both
 * read that data. What has to last between calls (open, highlighted option, scroll) lies in a
 * PickState in the widget tree. A press on the field opens it, overlay() builds a menu holding a
 * pointer to that state, and the menu's events move the highlight, scroll, or close it again.
 * Choosing publishes what on_select returns.
 */
#include "kit/pick_list.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "kit/describe.h"
#include "kit/frame.h"
#include "kit/text_engine.h"

namespace kit {

// Hovered and Opened share the primary edge colour; only Active has the quieter one. The
// placeholder's colour lies halfway between background and text.
PickListStyle default_pick_list(const Theme& theme, PickStatus status) {
    const auto& e = theme.extended_palette();
    Color edge = status == PickStatus::Active ? e.background.strong.color : e.primary.strong.color;
    return {e.background.weak.color, e.background.weak.text, mix(e.background.weak.color, e.background.weak.text, 0.5f),
            e.background.weak.text, Border{edge, 1, 2}};
}

MenuStyle default_menu(const Theme& theme) {
    const auto& e = theme.extended_palette();
    return {e.background.weak.color, e.background.weak.text, e.primary.base.color, e.primary.base.text,
            Border{e.background.strong.color, 1, 2}};
}

namespace {

struct PickState final : State {
    bool open = false;
    // The highlighted option. A press on the field sets it to the chosen one; after that the mouse
    // and the arrow keys both move it, and Enter takes it.
    std::optional<std::size_t> hovered;
    // A menu taller than the window scrolls; on opening it shows the chosen option.
    float scroll = 0;
    // Set by the press that opens the menu and used up by the next menu layout, since the height
    // needed to bring the option into view is known only there.
    bool reveal = false;
    void unmounted() override { open = false; }
};

// Shared by the widget and its open menu, which sees it as const. Change it through own_data(), so
// that a menu keeps the options its indices refer to.
struct PickData {
    std::vector<std::string> options;
    std::optional<std::size_t> selected;
    std::function<std::any(std::size_t)> on_select;
    std::string placeholder;
    // Zero or less means the default size of the text settings, looked up at each use.
    float text_size = 0;
    Padding padding{5, 10};
    Length width = Shrink;
    PickListStyleFn style = default_pick_list;
    MenuStyleFn menu_style = default_menu;

    float size_px() const { return text_size > 0 ? text_size : text_settings().default_size; }
    TextSpec ts(const std::string& s) const { return {s, size_px(), 1.3f, Font::Default, Wrapping::None}; }
    // Holds one unwrapped line, with the same 1.3 that ts() passes on: size 20 and 10 of vertical
    // padding in all give 20 * 1.3 + 10 = 36. Scrolling, hit testing and drawing all count on rows
    // of this one height.
    float row_height() const { return size_px() * 1.3f + padding.vertical(); }
};

class MenuOverlay final : public Overlay {
public:
    // The state is borrowed, not owned, and must outlive the menu. `field` is measured against the
    // window in layout().
    MenuOverlay(std::shared_ptr<const PickData> data, PickState* state, Rect field)
        : data_(std::move(data)), state_(state), field_(field) {}

    // The menu opens below the field unless it does not fit there and there is more room above. In
    // a window 600 high with the field from 400 to 430, 300 of content goes above at y 100; 500 of
    // content is cut to 400 at y 0 and scrolls.
    Node layout(Renderer& r, Size window) override {
        float w = field_.width;
        for (const auto& o : data_->options)
            w = std::max(w, r.measure_text(data_->ts(o), {kInfinity, kInfinity}).width + data_->padding.horizontal());
        float h = content_height();
        float below = window.height - field_.bottom(), above = field_.y;
        float y = field_.bottom();
        if (h > below && above > below) {
            h = std::min(h, above);
            y = field_.y - h;
        } else {
            h = std::min(h, below);
        }
        // Moves a menu that would pass the window's right edge to the left, but not past 0 on that
        // account: 300 wide at x 600 in a window of 800, it lands at 500.
        float x = std::min(field_.x, std::max(0.0f, window.width - w));
        // Comes after the height is settled, as show() needs the visible height. Clearing the flag
        // lets later layouts keep the user's scroll, and the clamp fits that scroll to a changed
        // height.
        if (state_->reveal && state_->hovered) show(*state_->hovered, h);
        state_->reveal = false;
        clamp(h);
        return Node(Size{w, h}).move_to({x, y});
    }
    float content_height() const { return data_->row_height() * static_cast<float>(data_->options.size()); }
    void clamp(float height) {
        // The inner max keeps the upper limit from falling below the lower one, which std::clamp
        // requires; a menu that fits whole gets scroll 0.
        state_->scroll = std::clamp(state_->scroll, 0.0f, std::max(0.0f, content_height() - height));
    }
    // Scrolls just enough to show option `i` whole.
    void show(std::size_t i, float height) {
        // With rows of 30 in a height of 100 and scroll 0, option 5 spans 150 to 180, so scroll
        // becomes 80. Going back to option 1, whose top is 30, sets it to 30.
        const float rh = data_->row_height(), top = rh * static_cast<float>(i);
        if (top < state_->scroll) state_->scroll = top;
        if (top + rh > state_->scroll + height) state_->scroll = top + rh - height;
        clamp(height);
    }
    // The position is read only once the cursor is known to be over the menu. With rows of 30 and
    // scroll 80, a point 25 below the top gives 105 / 30, so option 3. The size test covers an
    // empty list and rounding at the bottom edge.
    std::optional<std::size_t> index_at(const Layout& l, const Cursor& c) const {
        Rect b = l.bounds();
        if (!c.is_over(b)) return std::nullopt;
        auto i = static_cast<std::size_t>((c.position->y - b.y + state_->scroll) / data_->row_height());
        if (i >= data_->options.size()) return std::nullopt;
        return i;
    }
    void draw(Renderer& r, const Theme& theme, const DrawStyle&, const Layout& l, const Cursor& c) const override {
        Rect b = l.bounds();
        MenuStyle s = data_->menu_style(theme);
        r.fill(b, s.background, s.border);
        // The first and last rows may be cut by the scroll; the clip keeps them inside the box.
        r.push_clip(b);
        // The row under the cursor comes first, then the last highlighted one, and the chosen
        // option only when there is neither.
        auto hot = index_at(l, c);
        if (!hot) hot = state_->hovered;
        const float rh = data_->row_height();
        // Starts at the first row that is at least partly visible: scroll 80 with rows of 30
        // starts at row 2, drawn 20 above the top. The break ends the loop below the box, so a
        // long list costs only its visible rows.
        for (auto i = static_cast<std::size_t>(state_->scroll / rh); i < data_->options.size(); ++i) {
            Rect row{b.x, b.y + rh * static_cast<float>(i) - state_->scroll, b.width, rh};
            if (row.y > b.bottom()) break;
            bool lit = hot ? *hot == i : data_->selected == i;
            if (lit) r.fill(row, s.selected_background, Border{Color::transparent(), 0, s.border.radius});
            r.draw_text(data_->ts(data_->options[i]),
                        {row.x + data_->padding.left, row.y + data_->padding.top,
                         row.width - data_->padding.horizontal(), rh - data_->padding.vertical()},
                        lit ? s.selected_text : s.text, Align::Center);
        }
        // The test also keeps the divisor below above zero. A height of 100 showing 400 of content
        // gets a bar 25 long; scroll 150 of 300 puts it at 37.5. Using the height less the bar's
        // length makes it end at the bottom at full scroll, even at the minimum length of 12.
        if (float total = content_height(); total > b.height + 0.5f) {  // where the visible part lies
            float len = std::max(12.0f, b.height * b.height / total);
            float top = (b.height - len) * state_->scroll / (total - b.height);
            r.fill({b.right() - 5, b.y + top, 3, len}, mix(s.background, s.text, 0.4f),
                   Border{Color::transparent(), 0, 1.5f});
        }
        r.pop_clip();
    }
    Status on_event(const Event& event, const Layout& l, const Cursor& c, Renderer&, Shell& shell) override {
        if (auto* m = std::get_if<event::MouseMoved>(&event)) {
            (void)m;
            auto i = index_at(l, c);
            if (i != state_->hovered) shell.request_redraw();
            // Off the rows there is no index, and the last highlight stays, so the arrow keys go
            // on from it.
            if (i) state_->hovered = i;
            return c.is_over(l.bounds()) ? Status::Captured : Status::Ignored;
        }
        if (std::holds_alternative<event::MousePressed>(event)) {
            if (auto i = index_at(l, c)) {
                choose(*i, shell);
            } else {
                // A press outside closes the menu and is used up by it.
                state_->open = false;
                shell.invalidate_layout();
            }
            return Status::Captured;
        }
        if (std::holds_alternative<event::MouseReleased>(event))
            return c.is_over(l.bounds()) ? Status::Captured : Status::Ignored;
        if (auto* w = std::get_if<event::WheelScrolled>(&event)) {
            // Over the menu the wheel scrolls it; elsewhere it would move the field away
            // from its open menu, so the menu takes it all while open.
            if (c.is_over(l.bounds())) {
                // A positive delta moves towards the first option; the clamp stops it at either
                // end.
                state_->scroll -= w->delta.y;
                clamp(l.bounds().height);
                shell.request_redraw();
            }
            return Status::Captured;
        }
        if (auto* k = std::get_if<event::KeyPressed>(&event)) {
            // The arrows need n > 0, as n - 1 would wrap round for an empty list. They stop at the
            // ends rather than going round, and without a highlight both start at option 0. Keys
            // not handled here, Enter without a highlight among them, are left to others.
            const std::size_t n = data_->options.size();
            if (k->key.is(Named::Escape)) {
                state_->open = false;
                shell.invalidate_layout();
            } else if (k->key.is(Named::ArrowDown) && n > 0) {
                state_->hovered = state_->hovered ? std::min(*state_->hovered + 1, n - 1) : 0;
                show(*state_->hovered, l.bounds().height);
            } else if (k->key.is(Named::ArrowUp) && n > 0) {
                state_->hovered = state_->hovered && *state_->hovered > 0 ? *state_->hovered - 1 : 0;
                show(*state_->hovered, l.bounds().height);
            } else if (k->key.is(Named::Enter) && state_->hovered) {
                choose(*state_->hovered, shell);
            } else {
                return Status::Ignored;
            }
            shell.request_redraw();
            return Status::Captured;
        }
        return Status::Ignored;
    }
    Interaction mouse_interaction(const Layout& l, const Cursor& c) const override {
        return c.is_over(l.bounds()) ? Interaction::Pointer : Interaction::None;
    }

private:
    // Closes even when there is no on_select. The choice is not stored here: the field shows it
    // once a list is built with the new index.
    void choose(std::size_t i, Shell& shell) {
        state_->open = false;
        if (data_->on_select) shell.publish(data_->on_select(i));
        shell.invalidate_layout();
    }
    std::shared_ptr<const PickData> data_;
    PickState* state_;
    Rect field_;
};

}  // namespace

class PickListWidget final : public Widget {
public:
    std::shared_ptr<PickData> data = std::make_shared<PickData>();

    Lengths size() const override { return {data->width, Shrink}; }
    void describe(const Tree&, const Layout& layout, Description& out) const override {
        // An index past the end counts as no choice, so the placeholder is shown; draw() applies
        // the same test.
        bool has = data->selected && *data->selected < data->options.size();
        Described d;
        d.kind = "pick_list";
        d.text = has ? data->options[*data->selected] : data->placeholder;
        d.bounds = layout.bounds();
        d.enabled = static_cast<bool>(data->on_select);
        auto scope = out.add(std::move(d));
    }
    Tag tag() const override { return Tag::of<PickState>(); }
    std::unique_ptr<State> state() const override { return std::make_unique<PickState>(); }

    // layout() reserves this width plus a gap of 6, and draw() takes the same amount off the text,
    // so the two must change together.
    float handle_width() const { return data->size_px() * 0.8f; }
    // Measures every option, not just the chosen one, so the natural width stays the same
    // whichever is chosen. A widest text of 100, 20 of horizontal padding and size 20 give 100 +
    // 20 + 16 + 6 = 142.
    Node layout(Tree&, Renderer& r, const Limits& limits) const override {
        float w = 0;
        for (const auto& o : data->options) w = std::max(w, r.measure_text(data->ts(o), {kInfinity, kInfinity}).width);
        if (!data->placeholder.empty())
            w = std::max(w, r.measure_text(data->ts(data->placeholder), {kInfinity, kInfinity}).width);
        Size intrinsic{w + data->padding.horizontal() + handle_width() + 6, data->row_height()};
        return Node(limits.width(data->width).resolve(data->width, Shrink, intrinsic));
    }
    void draw(const Tree& tree, Renderer& r, const Theme& theme, const DrawStyle&, const Layout& layout,
              const Cursor& cursor, const Rect& viewport) const override {
        Rect b = layout.bounds();
        if (!b.intersects(viewport)) return;
        const auto& st = tree.state_as<PickState>();
        PickStatus status = st.open ? PickStatus::Opened : cursor.is_over(b) ? PickStatus::Hovered : PickStatus::Active;
        PickListStyle s = data->style(theme, status);
        r.fill(b, s.background, s.border);
        const Padding& p = data->padding;
        Rect tb{b.x + p.left, b.y + p.top, std::max(0.0f, b.width - p.horizontal() - handle_width() - 6),
                b.height - p.vertical()};
        bool has = data->selected && *data->selected < data->options.size();
        // A field narrower than its text (a width the parent set) cuts it with "…".
        TextSpec ts = data->ts(has ? data->options[*data->selected] : data->placeholder);
        // Declared outside the block so that the cut text lives until draw_text() has run.
        std::string cut;
        if (r.measure_text(ts, {kInfinity, kInfinity}).width > tb.width + 0.5f) {
            cut = r.elided(ts, tb.width);
            ts.content = cut;
        }
        r.push_clip(tb);
        r.draw_text(ts, tb, has ? s.text : s.placeholder, Align::Center);
        r.pop_clip();
        const float hw = handle_width(), cx = b.right() - p.right - hw / 2, cy = b.y + b.height / 2;
        // The digest needs only the colour, because the renderer adds the extent, which fixes the
        // triangle's shape. No painter comes back when a frame is only being noted or the handle
        // lies outside the part being painted.
        if (QPainter* qp = r.custom({cx - hw / 2, cy - hw / 4, hw, hw / 2}, Digest(0).add(s.handle))) {
            QPainterPath tri;
            tri.moveTo(cx - hw / 2, cy - hw / 4);
            tri.lineTo(cx + hw / 2, cy - hw / 4);
            tri.lineTo(cx, cy + hw / 4);
            tri.closeSubpath();
            qp->save();
            qp->setRenderHint(QPainter::Antialiasing, true);
            qp->fillPath(tri, to_qcolor(s.handle));
            qp->restore();
        }
    }
    Status on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Renderer&, Shell& shell,
                    const Rect&) const override {
        auto* p = std::get_if<event::MousePressed>(&event);
        if (!p || p->button != MouseButton::Left || !cursor.is_over(layout.bounds())) return Status::Ignored;
        auto& st = tree.state_as<PickState>();
        st.open = !st.open;
        // The highlight starts at the chosen option, and the scroll from the top; the menu's
        // layout then moves it just as far as that option needs.
        st.hovered = data->selected;
        st.scroll = 0;
        st.reveal = true;
        shell.invalidate_layout();
        return Status::Captured;
    }
    Interaction mouse_interaction(const Tree&, const Layout& layout, const Cursor& cursor, const Rect&,
                                  Renderer&) const override {
        return cursor.is_over(layout.bounds()) ? Interaction::Pointer : Interaction::None;
    }
    std::unique_ptr<Overlay> overlay(Tree& tree, const Layout& layout, Renderer&, Vector) const override {
        auto& st = tree.state_as<PickState>();
        if (!st.open) return nullptr;
        return std::make_unique<MenuOverlay>(data, &st, layout.bounds());
    }
};

PickList::PickList(std::vector<std::string> options, std::optional<std::size_t> selected)
    : w_(std::make_shared<PickListWidget>()) {
    w_->data->options = std::move(options);
    w_->data->selected = selected;
}
namespace {
// The options of a widget nobody else holds; an open menu keeps the ones it shows.
PickData& own_data(std::shared_ptr<PickListWidget>& w) {
    // The order matters: a copied widget still points to the same data, so the data's count is
    // tested after the widget has been separated.
    unshared(w);
    if (w->data.use_count() > 1) w->data = std::make_shared<PickData>(*w->data);
    return *w->data;
}
}  // namespace

PickList& PickList::set_on_select(std::function<std::any(std::size_t)> f) {
    // Assignment binds tighter than the comma: the value is stored first, then *this is returned
    // for chaining. The setters below work the same way.
    return own_data(w_).on_select = std::move(f), *this;
}
PickList& PickList::placeholder(std::string text) { return own_data(w_).placeholder = std::move(text), *this; }
PickList& PickList::text_size(float px) { return own_data(w_).text_size = px, *this; }
PickList& PickList::padding(Padding p) { return own_data(w_).padding = p, *this; }
PickList& PickList::width(Length w) { return own_data(w_).width = w, *this; }
PickList& PickList::style(PickListStyleFn f) { return own_data(w_).style = std::move(f), *this; }
PickList& PickList::menu_style(MenuStyleFn f) { return own_data(w_).menu_style = std::move(f), *this; }
// Hands out the widget itself, not a copy; while someone holds it, a later setter on this builder
// works on a separate one.
WidgetPtr PickList::erase() const { return w_; }

}  // namespace kit
