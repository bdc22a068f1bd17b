/*
 * Runs a one-line text field: it draws the value with its selection, composed text and caret, and
 * turns mouse, keyboard and input method events into edits. The widget holds what the view passed,
 * while cursor, selection, focus and scroll live in an InputState kept in the tree. An edit
 * changes a QString copy of the value and publishes it; the field shows the new text once the view
 * passes it back. Positions are UTF-16 indices, as QString and the Qt layout count them, so text
 * is converted on the way in and out.
 */
#include "kit/text_input.h"

#include <QPainter>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "kit/describe.h"
#include "kit/text_engine.h"

namespace kit {

// The values follow the field order of TextInputStyle: background, border, text, placeholder,
// selection, caret. Focus shows in the border colour alone.
TextInputStyle default_text_input(const Theme& theme, bool focused) {
    const auto& e = theme.extended_palette();
    return {e.background.base.color,
            Border{focused ? e.primary.strong.color : e.background.strong.color, 1, 2},
            e.background.base.text,
            mix(e.background.base.color, e.background.base.text, 0.45f),
            e.primary.weak.color.with_alpha(0.6f),
            e.background.base.text};
}

namespace {

// What must outlive a single widget value. The indices can lag behind a value the application has
// changed, so on_event, draw and caret clamp the cursor before using it.
struct InputState final : State, Focusable {
    bool focused = false;
    int cursor = 0;   // UTF-16 index into the value
    int anchor = -1;  // other end of the selection, -1 for none
    bool dragging = false;
    std::string preedit;
    float scroll = 0;

    bool is_focused() const override { return focused; }
    void focus() override {
        // The selection is dropped only on gaining focus. A Shift-click in a field that already
        // has it calls focus too, and needs the anchor kept.
        if (!focused) anchor = -1;
        focused = true;
    }
    void unfocus() override {
        focused = false;
        anchor = -1;
        dragging = false;
        preedit.clear();
    }
    void unmounted() override { unfocus(); }
    // An anchor equal to the cursor, as after a plain click, counts as no selection. Call this
    // before sel_start and sel_end: with no anchor, sel_start would return -1.
    bool has_selection() const { return anchor >= 0 && anchor != cursor; }
    int sel_start() const { return std::min(anchor, cursor); }
    int sel_end() const { return std::max(anchor, cursor); }
};

bool is_word_char(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// Steps back over separators, then over the word before them. In "foo, bar", position 5 skips the
// space and the comma to 3, then the word to 0.
int word_left(const QString& s, int i) {
    while (i > 0 && !is_word_char(s[i - 1])) --i;
    while (i > 0 && is_word_char(s[i - 1])) --i;
    return i;
}

// The mirror of word_left: in "foo, bar", position 3 skips to 5 and ends at 8, behind the word
// rather than at the start of the next one.
int word_right(const QString& s, int i) {
    const int n = static_cast<int>(s.size());
    while (i < n && !is_word_char(s[i])) ++i;
    while (i < n && is_word_char(s[i])) ++i;
    return i;
}

// The run of word characters, spaces or other characters around position `i`.
std::pair<int, int> word_at(const QString& s, int i) {
    const int n = static_cast<int>(s.size());
    if (n == 0) return {0, 0};
    auto kind = [&s](int at) { return is_word_char(s[at]) ? 0 : s[at].isSpace() ? 1 : 2; };
    // A position at the end of the text counts as its last character: in "foo, bar", 8 becomes 7
    // and gives the range 5 to 8, end excluded.
    i = std::clamp(i, 0, n - 1);
    const int k = kind(i);
    int start = i, end = i + 1;
    while (start > 0 && kind(start - 1) == k) --start;
    while (end < n && kind(end) == k) ++end;
    return {start, end};
}

// The next or previous position where a user-perceived character ends, so a letter and its
// combining accent are crossed or deleted in one step. The finder returns -1 when no boundary is
// left; that becomes the end or the start of the text, which callers see as no movement.
int grapheme(const QString& s, int i, bool forward) {
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    f.setPosition(i);
    int p = forward ? f.toNextBoundary() : f.toPreviousBoundary();
    return p < 0 ? (forward ? static_cast<int>(s.size()) : 0) : p;
}

}  // namespace

class TextInputWidget final : public Widget {
public:
    std::string placeholder;
    std::string value;
    std::optional<WidgetId> widget_id;
    std::function<std::any(std::string)> on_input;
    std::optional<std::any> on_submit;
    float size_px = 0;
    Padding padding{5};
    Length width = Fill;
    Font font = Font::Default;
    TextInputStyleFn style = default_text_input;

    float text_size() const { return size_px > 0 ? size_px : text_settings().default_size; }
    // The spec only views `s`, so the string must outlive every use of the result. With a
    // temporary, as in caret, that means staying within the same expression.
    TextSpec ts(const std::string& s) const { return {s, text_size(), 1.3f, font, Wrapping::None}; }

    Lengths size() const override { return {width, Shrink}; }
    void describe(const Tree&, const Layout& layout, Description& out) const override {
        Described d;
        d.kind = "text_input";
        d.text = value;
        d.id = widget_id;
        d.bounds = layout.bounds();
        d.enabled = static_cast<bool>(on_input);
        auto scope = out.add(std::move(d));
    }
    Tag tag() const override { return Tag::of<InputState>(); }
    std::unique_ptr<State> state() const override { return std::make_unique<InputState>(); }
    std::optional<WidgetId> id() const override { return widget_id; }

    Node layout(Tree&, Renderer&, const Limits& limits) const override {
        // The height is one line plus padding: 16 px text has a line of 20.8. The value's length
        // plays no part, since long text scrolls instead of growing the field.
        float h = text_size() * 1.3f + padding.vertical();
        return Node(limits.width(width).resolve(width, Shrink, {200, h}));
    }

    Rect text_box(const Layout& layout) const {
        Rect b = layout.bounds();
        // A field narrower than its padding gets a width of 0, not a negative one.
        return {b.x + padding.left, b.y + padding.top, std::max(0.0f, b.width - padding.horizontal()),
                text_size() * 1.3f};
    }
    // x of a UTF-16 position in the value's one line of layout.
    float x_of(const text_engine::Entry& e, int pos) const {
        // A layout without lines has no lineAt(0) to ask. The x returned is measured from the
        // start of the unscrolled line, so callers subtract the scroll themselves.
        if (e.layout->lineCount() == 0) return 0;
        return static_cast<float>(e.layout->lineAt(0).cursorToX(pos));
    }
    // The inverse of x_of: `x` must already include the scroll. It picks the gap between
    // characters nearest to `x`, which is where a caret can stand.
    int pos_at(const text_engine::Entry& e, float x) const {
        if (e.layout->lineCount() == 0) return 0;
        return e.layout->lineAt(0).xToCursor(x, QTextLine::CursorBetweenCharacters);
    }

    void draw(const Tree& tree, Renderer& r, const Theme& theme, const DrawStyle&, const Layout& layout, const Cursor&,
              const Rect& viewport) const override {
        Rect b = layout.bounds();
        if (!b.intersects(viewport) || !r.draws()) return;
        const auto& st = tree.state_as<InputState>();
        TextInputStyle s = style(theme, st.focused);
        r.fill(b, s.background, s.border);
        Rect tb = text_box(layout);
        r.push_clip(tb);
        std::string shown = value;
        // The tree is const here, so a cursor past the end of a shortened value is clamped in a
        // local copy and the state is left alone.
        int cursor = std::clamp(st.cursor, 0, static_cast<int>(text_engine::to_qstring(value).size()));
        if (!st.preedit.empty()) {
            QString q = text_engine::to_qstring(value);
            // Composed text is spliced in for display only; neither the value nor the application
            // sees it before the commit.
            q.insert(cursor, text_engine::to_qstring(st.preedit));
            shown = q.toStdString();
        }
        if (shown.empty()) {
            r.draw_text(ts(placeholder), tb, s.placeholder);
        } else {
            const auto& e = text_engine::cache().get(ts(shown), -1);
            // A scroll of 30 starts the text 30 to the left of the box, and the clip hides what
            // sticks out.
            float dx = -st.scroll;
            if (st.focused && st.has_selection()) {
                float x0 = x_of(e, st.sel_start()), x1 = x_of(e, st.sel_end());
                // Filled before the text is drawn, so the glyphs stay on top of the selection
                // colour.
                r.fill({tb.x + dx + x0, tb.y, x1 - x0, tb.height}, s.selection);
            }
            // The huge width leaves room for the whole line; the clip set above does the cutting.
            r.draw_text(ts(shown), {tb.x + dx, tb.y, 1e6f, tb.height}, s.text);
        }
        if (st.focused) {
            Rect c = caret(st, layout);
            r.fill(c, s.caret);
            r.set_caret(c);
        }
        r.pop_clip();
    }

    // Where the caret is drawn: after the composed text while composing.
    Rect caret(const InputState& st, const Layout& layout) const {
        Rect tb = text_box(layout);
        QString q = text_engine::to_qstring(value);
        int at = std::clamp(st.cursor, 0, static_cast<int>(q.size()));
        float cx = 0;
        if (!st.preedit.empty()) {
            QString pre = text_engine::to_qstring(st.preedit);
            // With the value "ab", the cursor at 1 and "xy" being composed, the line measured is
            // "axyb" and the caret stands at 3.
            q.insert(at, pre);
            at += static_cast<int>(pre.size());
        }
        if (!q.isEmpty()) cx = x_of(text_engine::cache().get(ts(q.toStdString()), -1), at) - st.scroll;
        return {tb.x + cx, tb.y + 2, 1, tb.height - 4};
    }

    // Keeps the caret inside the visible part of the line.
    void follow(InputState& st, const Layout& layout) const {
        const auto& e = text_engine::cache().get(ts(value), -1);
        float cx = x_of(e, st.cursor), w = text_box(layout).width;
        // One pixel is left for the caret at the right edge: in a box 100 wide, a caret at 150
        // with no scroll gives a scroll of 51 and is drawn at 99.
        if (cx - st.scroll > w - 1) st.scroll = cx - w + 1;
        if (cx - st.scroll < 0) st.scroll = cx;
        // Limits the scroll to what the text needs, so no gap opens on the right after it shrinks:
        // a text 150 wide in a box of 100 scrolls by at most 51, and one that fits does not
        // scroll.
        st.scroll = std::max(0.0f, std::min(st.scroll, std::max(0.0f, e.size.width - w + 1)));
    }

    // Replaces the selection, or inserts at the cursor when there is none; an empty `insert` just
    // deletes. The selection must go first, as the cursor then moves to where it began. This
    // changes `q` and the state but not `value`, and without on_input nothing is published.
    void edit(InputState& st, QString& q, Shell& shell, const QString& insert) const {
        if (st.has_selection()) {
            q.remove(st.sel_start(), st.sel_end() - st.sel_start());
            st.cursor = st.sel_start();
        }
        q.insert(st.cursor, insert);
        st.cursor += static_cast<int>(insert.size());
        st.anchor = -1;
        publish(q, shell);
    }
    void publish(const QString& q, Shell& shell) const {
        shell.request_redraw();
        if (on_input) shell.publish(on_input(q.toStdString()));
    }

    Status on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Renderer&, Shell& shell,
                    const Rect&) const override {
        auto& st = tree.state_as<InputState>();
        QString q = text_engine::to_qstring(value);
        const int n = static_cast<int>(q.size());
        // The application may have passed a shorter value since the last event, and the indexing
        // below relies on positions within 0 to n. An anchor of -1 must survive, so it is limited
        // only from above.
        st.cursor = std::clamp(st.cursor, 0, n);
        if (st.anchor > n) st.anchor = n;
        Rect b = layout.bounds();
        if (auto* p = std::get_if<event::MousePressed>(&event)) {
            if (!cursor.is_over(b)) {
                if (st.focused) {
                    st.unfocus();
                    shell.request_redraw();
                }
                // Ignored even after giving up the focus, so that the press can still act on
                // whatever was clicked.
                return Status::Ignored;
            }
            if (p->button != MouseButton::Left) return Status::Captured;
            // Must be read before focus() below, which sets `focused` and, in a field that lacked
            // it, clears the anchor. A Shift-click into an unfocused field thus places a plain
            // caret.
            const bool extend = p->modifiers.shift && st.focused && p->clicks == 1;
            st.focus();
            const auto& e = text_engine::cache().get(ts(value), -1);
            // From window to line coordinates: with the box at 10 and a scroll of 51, a pointer at
            // 40 is at 81 in the line.
            const float x = cursor.position->x - text_box(layout).x + st.scroll;
            if (p->clicks == 2) {  // the word under the pointer
                // CursorOnCharacter finds the character under the pointer, not the nearest gap, so
                // a click on the right half of a word's last letter still picks that word.
                auto [start, end] = word_at(
                    q, e.layout->lineCount() ? e.layout->lineAt(0).xToCursor(x, QTextLine::CursorOnCharacter) : 0);
                st.anchor = start;
                st.cursor = end;
            } else if (p->clicks >= 3) {  // the whole line
                st.anchor = 0;
                st.cursor = n;
            } else {  // a caret, or with Shift the selection from the caret to here
                const int pos = pos_at(e, x);
                // Runs before the cursor moves, since an extension without an anchor starts at the
                // old cursor. With anchor 2 and cursor 5, a Shift-click at 8 selects 2 to 8; a
                // plain click puts both at 8, ready for a drag.
                if (!extend || st.anchor < 0) st.anchor = extend ? st.cursor : pos;
                st.cursor = pos;
            }
            // A double or triple click starts no drag, so a small movement before the release does
            // not disturb the word or line just selected.
            st.dragging = p->clicks == 1;
            follow(st, layout);
            shell.request_redraw();
            return Status::Captured;
        }
        if (auto* m = std::get_if<event::MouseMoved>(&event)) {
            // There is no check that the pointer is over the field: a drag goes on outside it, and
            // follow scrolls the line along.
            if (!st.dragging) return Status::Ignored;
            const auto& e = text_engine::cache().get(ts(value), -1);
            st.cursor = pos_at(e, m->position.x - text_box(layout).x + st.scroll);
            follow(st, layout);
            shell.request_redraw();
            return Status::Captured;
        }
        if (std::holds_alternative<event::MouseReleased>(event)) {
            if (!st.dragging) return Status::Ignored;
            st.dragging = false;
            if (st.anchor == st.cursor) st.anchor = -1;
            return Status::Captured;
        }
        if (!st.focused) return Status::Ignored;
        if (auto* c = std::get_if<event::ImeCommit>(&event)) {
            // Cleared first, or the composed text would be drawn next to its committed form.
            st.preedit.clear();
            edit(st, q, shell, text_engine::to_qstring(c->text));
            follow(st, layout);
            return Status::Captured;
        }
        if (auto* pe = std::get_if<event::ImePreedit>(&event)) {
            st.preedit = pe->text;
            shell.request_redraw();
            return Status::Captured;
        }
        auto* k = std::get_if<event::KeyPressed>(&event);
        if (!k) return std::holds_alternative<event::KeyReleased>(event) ? Status::Captured : Status::Ignored;
        const Key& key = k->key;
        const Modifiers& mods = k->modifiers;
        if (key.is(Named::Tab) || key.is(Named::ArrowUp) || key.is(Named::ArrowDown)) return Status::Ignored;
        const bool word = mods.command() || mods.alt;
        // Shift plants the anchor at the old cursor and leaves it there on later moves; without
        // Shift the selection is dropped. Arguments such as sel_start() are evaluated before the
        // call, while the anchor still stands.
        auto move_to = [&](int pos) {
            if (mods.shift) {
                if (st.anchor < 0) st.anchor = st.cursor;
            } else {
                st.anchor = -1;
            }
            st.cursor = std::clamp(pos, 0, n);
        };
        if (key.is(Named::Escape)) {
            // Escape leaves the field and still reaches the window's keys, so one press
            // closes the card or form the field sits in.
            st.unfocus();
            shell.request_redraw();
            return Status::Ignored;
        } else if (key.is(Named::Enter) && mods.command()) {
            // Command+Enter is the window's (it sends the form the field sits in).
            return Status::Ignored;
        } else if (key.is(Named::Enter)) {
            if (on_submit) shell.publish(*on_submit);
        } else if (key.is(Named::Backspace) || key.is(Named::Delete)) {
            bool fwd = key.is(Named::Delete);
            // Without a selection, the stretch to delete is made into one, so edit handles both
            // cases. Backspace at the end of "hello" sets the anchor to 4 and removes 4 to 5. At
            // either end of the text nothing changes and nothing is published.
            if (!st.has_selection()) {
                int other = fwd ? (word ? word_right(q, st.cursor) : grapheme(q, st.cursor, true))
                                : (word ? word_left(q, st.cursor) : grapheme(q, st.cursor, false));
                if (other == st.cursor) return Status::Captured;
                st.anchor = other;
            }
            edit(st, q, shell, {});
        } else if (key.is(Named::ArrowLeft)) {
            // An arrow without Shift collapses the selection to its edge on that side instead of
            // moving one step further.
            if (st.has_selection() && !mods.shift)
                move_to(st.sel_start());
            else
                move_to(word ? word_left(q, st.cursor) : grapheme(q, st.cursor, false));
        } else if (key.is(Named::ArrowRight)) {
            if (st.has_selection() && !mods.shift)
                move_to(st.sel_end());
            else
                move_to(word ? word_right(q, st.cursor) : grapheme(q, st.cursor, true));
        } else if (key.is(Named::Home)) {
            move_to(0);
        } else if (key.is(Named::End)) {
            move_to(n);
        } else if (mods.command() && key.text() && (*key.text() == "a" || *key.text() == "A")) {
            st.anchor = 0;
            st.cursor = n;
        } else if (mods.command() && key.text() && (*key.text() == "c" || *key.text() == "x")) {
            if (st.has_selection()) {
                // The clipboard is written before a cut calls edit, which removes the text and the
                // selection. With nothing selected the clipboard is left as it was.
                shell.clipboard_write(q.mid(st.sel_start(), st.sel_end() - st.sel_start()).toStdString());
                if (*key.text() == "x") edit(st, q, shell, {});
            }
        } else if (mods.command() && key.text() && *key.text() == "v") {
            QString paste = text_engine::to_qstring(shell.clipboard_read());
            // Keeps the value on one line: "a\r\nb" becomes "a b". An empty paste is skipped
            // below, as edit would otherwise delete the selection.
            paste.replace(u'\n', u' ').remove(u'\r');
            if (!paste.isEmpty()) edit(st, q, shell, paste);
        } else if (!mods.command() && !k->text.empty() && QChar(text_engine::to_qstring(k->text).at(0)).isPrint()) {
            edit(st, q, shell, text_engine::to_qstring(k->text));
        }
        // Keys that matched no branch also end here and are captured, so they do not act elsewhere
        // while the user types.
        follow(st, layout);
        shell.request_redraw();
        return Status::Captured;
    }

    Interaction mouse_interaction(const Tree&, const Layout& layout, const Cursor& cursor, const Rect&,
                                  Renderer&) const override {
        return cursor.is_over(layout.bounds()) ? Interaction::Text : Interaction::None;
    }
    void operate(Tree& tree, const Layout&, Renderer&, Operation& op) const override {
        auto& st = tree.state_as<InputState>();
        bool was = st.focused;
        op.focusable(st, widget_id);
        // Focus gained through an operation has no pointer position to place the cursor, so it
        // goes to the end of the value. A field already focused keeps its cursor.
        if (!was && st.focused) st.cursor = static_cast<int>(text_engine::to_qstring(value).size());
    }
};

TextInput::TextInput(std::string placeholder, std::string value) : w_(std::make_shared<TextInputWidget>()) {
    w_->placeholder = std::move(placeholder);
    w_->value = std::move(value);
}
// The comma binds last: the assignment is done first, and the builder itself is returned for
// chaining. The setters below work the same way, each reaching the widget through `unshared`, as
// erase hands out the pointer that the builder goes on holding.
TextInput& TextInput::id(WidgetId id) { return unshared(w_)->widget_id = id, *this; }
TextInput& TextInput::set_on_input(std::function<std::any(std::string)> f) {
    return unshared(w_)->on_input = std::move(f), *this;
}
TextInput& TextInput::set_on_submit(std::any m) { return unshared(w_)->on_submit = std::move(m), *this; }
TextInput& TextInput::size(float px) { return unshared(w_)->size_px = px, *this; }
TextInput& TextInput::padding(Padding p) { return unshared(w_)->padding = p, *this; }
TextInput& TextInput::width(Length w) { return unshared(w_)->width = w, *this; }
TextInput& TextInput::font(Font f) { return unshared(w_)->font = f, *this; }
TextInput& TextInput::style(TextInputStyleFn f) { return unshared(w_)->style = std::move(f), *this; }
WidgetPtr TextInput::erase() const { return w_; }

}  // namespace kit
