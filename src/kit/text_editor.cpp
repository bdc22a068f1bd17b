/*
 * Holds multi-line text with its caret and selection in a QTextDocument, and shows it through a
 * widget that turns input into edit actions without applying them. Events go from on_event(), for
 * keys by way of standard_key(), to act(), which publishes an action; the application hands it to
 * Content::perform(), and the next layout and draw read the result. The text belongs to the
 * application's state, while focus, dragging and scroll offset stay in EditorState in the widget
 * tree. layout() has to come before hit testing, scrolling and painting, because it sets font and
 * wrapping width and stores the heights that clamp() works with.
 */
#include "kit/text_editor.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

#include "kit/describe.h"
#include "kit/frame.h"
#include "kit/text_engine.h"

namespace kit {

namespace editor {

// The document and its cursor. The editor widget sets the font, the line height and
// the wrapping width before it lays the content out; those are layout caches, so the
// widget may change them on a content it only reads.
struct Content::Impl {
    QTextDocument doc;
    // Declared after doc because it is built from its address and must be destroyed before it.
    QTextCursor cursor{&doc};
    float size = 0;
    float line_height = 0;
    // Negative stands for "no width set yet", so the first configure() with a real width takes
    // effect.
    float width = -1;

    // Qt's default margin would shift the text away from 0, 0 and add to the document's height;
    // the widget applies its own padding instead.
    Impl() { doc.setDocumentMargin(0); }

    // Compares with the last values, so a layout with nothing changed leaves the document and its
    // revision alone. A fresh or copied content starts with size 0, which makes its first layout
    // set everything.
    void configure(float px, float lh, float w) {
        if (px != size || lh != line_height) {
            size = px;
            line_height = lh;
            doc.setDefaultFont(text_engine::font_for(Font::Default, px));
            // Needs the new size and line_height stored above, since it multiplies them.
            apply_line_height();
        }
        if (w != width) {
            width = w;
            doc.setTextWidth(w);
        }
    }
    void apply_line_height() {
        // Before the first configure() there is no line height to apply; edits made until then get
        // theirs from that call.
        if (line_height <= 0) return;
        QTextCursor all(&doc);
        all.select(QTextCursor::Document);
        QTextBlockFormat f;
        // Fixed height in pixels: a size of 20 with a multiple of 1.3 gives lines of 26, whatever
        // the font's own metrics are.
        f.setLineHeight(size * line_height, QTextBlockFormat::FixedHeight);
        // Merging changes the line height alone and keeps the blocks' other format properties. It
        // goes through a separate cursor, so the user's selection is untouched.
        all.mergeBlockFormat(f);
    }
    // Turns a point in document coordinates into a cursor position. The fuzzy test picks a near
    // position for a point beside the text. If there is none, the last valid position is used:
    // characterCount() includes the final paragraph separator, so "ab" counts 3 and yields 2.
    int hit(Point p) const {
        int pos = doc.documentLayout()->hitTest(QPointF(p.x, p.y), Qt::FuzzyHit);
        return pos < 0 ? doc.characterCount() - 1 : pos;
    }
};

// perform() also relies on this to decide when line heights must be applied again, so a new action
// that changes text has to be listed here.
bool is_edit(const Action& a) {
    return std::holds_alternative<Insert>(a) || std::holds_alternative<Paste>(a) || std::holds_alternative<Enter>(a) ||
           std::holds_alternative<Backspace>(a) || std::holds_alternative<Delete>(a);
}

Content::Content() : impl_(std::make_unique<Impl>()) {}
Content::Content(const std::string& text) : Content() {
    impl_->doc.setPlainText(QString::fromStdString(text));
    impl_->cursor = QTextCursor(&impl_->doc);
    // A content made from text starts with its caret behind the last character.
    impl_->cursor.movePosition(QTextCursor::End);
}
// Copies the text, then rebuilds the selection: the anchor is set first and the position moved
// with KeepAnchor, so a selection made backwards stays backwards. Font size, line height and width
// are not copied; the next layout sets them.
Content::Content(const Content& other) : Content(other.text()) {
    impl_->cursor.setPosition(other.impl_->cursor.anchor());
    impl_->cursor.setPosition(other.impl_->cursor.position(), QTextCursor::KeepAnchor);
}
Content& Content::operator=(const Content& other) {
    // Builds a full copy and moves it in, so the new cursor comes along with the document it
    // points into.
    if (this != &other) *this = Content(other);
    return *this;
}
// Moving passes on the Impl pointer, so document and cursor keep their addresses. The source is
// left without an Impl. These members are defined here because destroying the unique_ptr needs the
// complete Impl.
Content::Content(Content&&) noexcept = default;
Content& Content::operator=(Content&&) noexcept = default;
Content::~Content() = default;

namespace {
// Home, End, Up and Down go by lines as laid out, so in a wrapped paragraph their result depends
// on the width last given to configure().
QTextCursor::MoveOperation op_for(Motion m) {
    switch (m) {
        case Motion::Left:
            return QTextCursor::Left;
        case Motion::Right:
            return QTextCursor::Right;
        case Motion::Up:
            return QTextCursor::Up;
        case Motion::Down:
            return QTextCursor::Down;
        case Motion::WordLeft:
            return QTextCursor::PreviousWord;
        case Motion::WordRight:
            return QTextCursor::NextWord;
        case Motion::Home:
            return QTextCursor::StartOfLine;
        case Motion::End:
            return QTextCursor::EndOfLine;
        case Motion::DocumentStart:
            return QTextCursor::Start;
        case Motion::DocumentEnd:
            return QTextCursor::End;
    }
    // Reached just for a value outside the enumerators; the cursor then stays put.
    return QTextCursor::NoMove;
}
}  // namespace

// Applies one action through the document's cursor. The anchor is the fixed end of a selection and
// the position is the caret, so the actions differ mainly in whether they move both or keep the
// anchor.
void Content::perform(const Action& action) {
    QTextCursor& c = impl_->cursor;
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, Insert> || std::is_same_v<A, Paste>) {
                // insertText() replaces the selection if there is one, so typing and pasting over
                // a selection need no separate removal.
                c.insertText(QString::fromStdString(a.text));
            } else if constexpr (std::is_same_v<A, Enter>) {
                // Qt turns the newline into a new block, that is, a new paragraph.
                c.insertText(QStringLiteral("\n"));
            } else if constexpr (std::is_same_v<A, Backspace>) {
                // A word deletion first selects back to the word's start, then takes the same path
                // as a selection: in "foo bar" with the caret at 7, it selects 4 to 7 and leaves
                // "foo ". At the start of the document nothing gets selected, and the call below
                // has nothing to delete.
                if (!c.hasSelection() && a.word) c.movePosition(QTextCursor::PreviousWord, QTextCursor::KeepAnchor);
                if (c.hasSelection())
                    c.removeSelectedText();
                else
                    c.deletePreviousChar();
            } else if constexpr (std::is_same_v<A, Delete>) {
                // Mirrors Backspace to the right: in "foo bar" with the caret at 0, it selects up
                // to the next word at 4 and leaves "bar".
                if (!c.hasSelection() && a.word) c.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
                if (c.hasSelection())
                    c.removeSelectedText();
                else
                    c.deleteChar();
            } else if constexpr (std::is_same_v<A, Move>) {
                // Moving left or right out of a selection lands on its edge.
                if (c.hasSelection() && (a.motion == Motion::Left || a.motion == Motion::Right)) {
                    // With 2 to 5 selected, Left puts the caret at 2 and Right at 5, whichever end
                    // it was on. Setting the position without KeepAnchor also drops the selection.
                    int edge = a.motion == Motion::Left ? c.selectionStart() : c.selectionEnd();
                    c.setPosition(edge);
                } else {
                    c.movePosition(op_for(a.motion), QTextCursor::MoveAnchor);
                }
            } else if constexpr (std::is_same_v<A, Select>) {
                c.movePosition(op_for(a.motion), QTextCursor::KeepAnchor);
            } else if constexpr (std::is_same_v<A, SelectAll>) {
                c.select(QTextCursor::Document);
            } else if constexpr (std::is_same_v<A, Click>) {
                c.setPosition(impl_->hit(a.at));
            } else if constexpr (std::is_same_v<A, Drag>) {
                // Keeps the anchor where the earlier Click put it, so successive drags grow or
                // shrink one selection.
                c.setPosition(impl_->hit(a.at), QTextCursor::KeepAnchor);
            } else if constexpr (std::is_same_v<A, SelectWord>) {
                c.setPosition(impl_->hit(a.at));
                c.select(QTextCursor::WordUnderCursor);
            } else if constexpr (std::is_same_v<A, SelectLine>) {
                // The paragraph, without its line break.
                c.setPosition(impl_->hit(a.at));
                QTextBlock block = c.block();
                c.setPosition(block.position());
                // A block's length counts its separator: "abc" at position 10 has length 4, so 10
                // to 13 is selected. An empty paragraph has length 1 and gives an empty selection.
                c.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
            }
        },
        action);
    // Text put in may bring new blocks, which must have the same fixed height as the others.
    if (is_edit(action)) impl_->apply_line_height();
}

std::string Content::text() const { return impl_->doc.toPlainText().toStdString(); }

std::string Content::selection() const {
    QString s = impl_->cursor.selectedText();
    // Qt marks paragraph breaks in selected text with U+2029; callers such as the clipboard get
    // plain newlines.
    s.replace(QChar::ParagraphSeparator, u'\n');
    return s.toStdString();
}

bool Content::is_empty() const { return impl_->doc.isEmpty(); }

// The line is a paragraph number: wrapping does not add to it.
std::pair<int, int> Content::cursor() const { return {impl_->cursor.blockNumber(), impl_->cursor.positionInBlock()}; }

}  // namespace editor

namespace {

// What the editor keeps between layouts and that is no part of the application's text. layout()
// writes the two heights; events and drawing use the scroll offset bounded by them.
struct EditorState final : State, Focusable {
    bool focused = false;
    bool dragging = false;
    float scroll = 0;
    // No caret is at -1, so the first layout brings the caret into view.
    int last_cursor = -1;
    float content_height = 0;
    float inner_height = 0;

    bool is_focused() const override { return focused; }
    void focus() override { focused = true; }
    void unfocus() override {
        focused = false;
        // Losing focus also ends a drag; otherwise later mouse moves would go on extending the
        // selection.
        dragging = false;
    }
    void unmounted() override { unfocus(); }
    // A content of 300 in a room of 100 scrolls from 0 to 200; one that fits is held at 0.
    void clamp() { scroll = std::clamp(scroll, 0.0f, std::max(0.0f, content_height - inner_height)); }
};

}  // namespace

// The widget reads the content and publishes actions. The one thing it changes in it is the layout
// setup, through configure().
class TextEditorWidget final : public Widget {
public:
    // Not owned: it points into the application's state, which must outlive the widget.
    const editor::Content* content = nullptr;
    std::optional<WidgetId> widget_id;
    std::function<std::any(editor::Action)> on_action;
    // The outer optional empty means the standard binding applies, the inner one empty means the
    // key is swallowed, and a value is the message to publish.
    std::function<std::optional<std::optional<std::any>>(const editor::KeyPress&)> binding;
    std::string placeholder;
    // Zero or less takes the default size from the text settings.
    float size_px = 0;
    float line_height = 1.3f;
    Padding padding{5};
    Length height = Shrink;
    TextEditorStyleFn style = default_text_input;

    float text_size() const { return size_px > 0 ? size_px : text_settings().default_size; }
    editor::Content::Impl& impl() const { return content->impl(); }

    Lengths size() const override { return {Fill, height}; }
    void describe(const Tree&, const Layout& layout, Description& out) const override {
        auto scope = out.add("text_editor", content ? content->text() : std::string(), widget_id, layout.bounds());
    }
    Tag tag() const override { return Tag::of<EditorState>(); }
    std::unique_ptr<State> state() const override { return std::make_unique<EditorState>(); }
    std::optional<WidgetId> id() const override { return widget_id; }

    Node layout(Tree& tree, Renderer&, const Limits& limits) const override {
        Limits l = limits.height(height);
        // Text wraps at the room inside the padding: 210 wide with 10 of horizontal padding gives
        // 200. The floor of 1 keeps the width positive in very narrow boxes, and an unbounded one
        // gets a finite width, as wrapping needs one.
        float inner_w = std::max(1.0f, l.max.width - padding.horizontal());
        if (std::isinf(inner_w)) inner_w = 400;
        // Must come before the document's size is read, because the height depends on font, line
        // height and wrapping.
        impl().configure(text_size(), line_height, inner_w);
        // Reserves at least one line.
        float doc_h = std::max(static_cast<float>(impl().doc.size().height()), text_size() * line_height);
        Size size = l.resolve(Fill, height, {l.max.width, doc_h + padding.vertical()});
        auto& st = tree.state_as<EditorState>();
        st.content_height = doc_h;
        st.inner_height = std::max(0.0f, size.height - padding.vertical());
        // Keep the caret in sight when it has moved since the last layout.
        int pos = impl().cursor.position();
        // Compared with the last position so that a layout without caret movement leaves the
        // offset set by the wheel alone.
        if (pos != st.last_cursor) {
            st.last_cursor = pos;
            QTextBlock block = impl().cursor.block();
            if (QTextLayout* bl = block.layout(); bl && bl->lineCount() > 0) {
                QTextLine line = bl->lineForTextPosition(impl().cursor.positionInBlock());
                if (!line.isValid()) line = bl->lineAt(bl->lineCount() - 1);
                // The line's y is relative to its block, so the block's own position is added to
                // get document coordinates.
                float top = static_cast<float>(bl->position().y() + line.y());
                float bottom = top + static_cast<float>(line.height());
                // Scrolls by the least that shows the line: with a room of 100 and offset 0, a
                // line from 120 to 138 gives 38. For a line taller than the room, the bottom wins.
                if (top < st.scroll) st.scroll = top;
                if (bottom > st.scroll + st.inner_height) st.scroll = bottom - st.inner_height;
            }
        }
        // Also needed when the caret stayed put, since the text may have become shorter or the box
        // higher.
        st.clamp();
        return Node(size);
    }

    // The box inside the padding. Drawing, pointer mapping and the caret all use it, so they agree
    // on where the document lies.
    Rect inner(const Layout& layout) const {
        Rect b = layout.bounds();
        return {b.x + padding.left, b.y + padding.top, std::max(0.0f, b.width - padding.horizontal()),
                std::max(0.0f, b.height - padding.vertical())};
    }

    // Everything the document's painting depends on besides where it lies: its text and
    // the edits that made it (the revision counts format changes too), the caret, the
    // selection, how far it is scrolled and the colours.
    Digest document_digest(const EditorState& st, const TextEditorStyle& s) const {
        const QTextCursor& c = impl().cursor;
        const QString text = impl().doc.toPlainText();
        Digest d(0);
        // The document's address tells apart two contents with equal text and revision. Without
        // focus -1 replaces the caret position, so caret moves that would not be seen leave this
        // part unchanged.
        d.add(std::string_view(reinterpret_cast<const char*>(text.constData()), text.size() * sizeof(QChar)))
            .add(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&impl().doc)))
            .add(static_cast<std::uint64_t>(impl().doc.revision()))
            .add(static_cast<std::uint64_t>(st.focused ? c.position() : -1))
            .add(static_cast<std::uint64_t>(c.anchor()))
            .add(st.scroll)
            .add(text_size())
            .add(line_height)
            .add_fields(s);
        return d;
    }

    void draw(const Tree& tree, Renderer& r, const Theme& theme, const DrawStyle&, const Layout& layout, const Cursor&,
              const Rect& viewport) const override {
        Rect b = layout.bounds();
        if (!b.intersects(viewport) || !r.draws()) return;
        const auto& st = tree.state_as<EditorState>();
        TextEditorStyle s = style(theme, st.focused);
        // Filled before the clip is set, which would otherwise cut the border off at the padding.
        r.fill(b, s.background, s.border);
        Rect in = inner(layout);
        r.push_clip(in);
        if (content->is_empty() && !placeholder.empty()) {
            r.draw_text({placeholder, text_size(), line_height, Font::Default, Wrapping::Word}, in, s.placeholder);
        }
        QPainter* painter = r.custom(in, document_digest(st, s));
        // Without a painter the document is not painted here, but the clip still has to be popped
        // and the caret reported, as at the end.
        if (!painter) {
            r.pop_clip();
            if (st.focused) r.set_caret(caret(st, layout));
            return;
        }
        QPainter& p = *painter;
        p.save();
        // Puts the document's origin at the inner box, moved up by the scroll offset; doc_point()
        // is the inverse.
        p.translate(in.x, in.y - st.scroll);
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.palette.setColor(QPalette::Text, to_qcolor(s.text));
        // A position of -1 draws no caret.
        ctx.cursorPosition = st.focused ? impl().cursor.position() : -1;
        // In document coordinates, hence it starts at the scroll offset and not at 0.
        ctx.clip = QRectF(0, st.scroll, in.width, in.height);
        if (impl().cursor.hasSelection()) {
            QAbstractTextDocumentLayout::Selection sel;
            sel.cursor = impl().cursor;
            sel.format.setBackground(to_qcolor(s.selection));
            ctx.selections.append(sel);
        }
        p.setPen(to_qcolor(s.caret));
        impl().doc.documentLayout()->draw(&p, ctx);
        p.restore();
        r.pop_clip();
        if (st.focused) r.set_caret(caret(st, layout));
    }

    // Publishes the action and leaves the content as it is. Without an on_action handler the
    // editor still takes focus and scrolls, but its text and caret do not change.
    void act(editor::Action a, Shell& shell) const {
        shell.request_redraw();
        if (on_action) shell.publish(on_action(std::move(a)));
    }
    // With the inner box at 15, 25 and a scroll of 40, a pointer at 20, 30 becomes 5, 45.
    Point doc_point(const Tree& tree, const Layout& layout, Point p) const {
        Rect in = inner(layout);
        return {p.x - in.x, p.y - in.y + tree.state_as<EditorState>().scroll};
    }

    // Pointer events are handled first, since wheel and press work without focus; keyboard and
    // input method events come after the focus check. Captured means the editor has used the
    // event.
    Status on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Renderer&, Shell& shell,
                    const Rect&) const override {
        auto& st = tree.state_as<EditorState>();
        Rect b = layout.bounds();
        if (auto* w = std::get_if<event::WheelScrolled>(&event)) {
            if (!cursor.is_over(b)) return Status::Ignored;
            float before = st.scroll;
            st.scroll -= w->delta.y;
            st.clamp();
            // At either end of the scroll range the wheel changes nothing, and the event is left
            // to others.
            if (st.scroll == before) return Status::Ignored;
            shell.request_redraw();
            return Status::Captured;
        }
        if (auto* p = std::get_if<event::MousePressed>(&event)) {
            if (!cursor.is_over(b)) {
                // Checked before unfocus() clears the flag, so a press elsewhere asks for a redraw
                // just when the focused look has to go.
                if (st.focused) shell.request_redraw();
                st.unfocus();
                return Status::Ignored;
            }
            if (p->button != MouseButton::Left) return Status::Captured;
            // Read before focus is set below: a shift press extends the selection only in an
            // editor that already had focus, otherwise it places the caret.
            const bool extend = p->modifiers.shift && st.focused;
            st.focused = true;
            // Double and triple clicks start no drag, so a small move afterwards does not replace
            // the selected word or line.
            st.dragging = p->clicks == 1;
            Point at = doc_point(tree, layout, *cursor.position);
            if (p->clicks == 1 && extend)  // the selection from the caret to here
                act(editor::Drag{at}, shell);
            else if (p->clicks == 2)
                act(editor::SelectWord{at}, shell);
            else if (p->clicks >= 3)
                act(editor::SelectLine{at}, shell);
            else
                act(editor::Click{at}, shell);
            return Status::Captured;
        }
        if (auto* m = std::get_if<event::MouseMoved>(&event)) {
            // Bounds are not checked during a drag, so the selection follows the pointer outside
            // the editor too.
            if (!st.dragging) return Status::Ignored;
            act(editor::Drag{doc_point(tree, layout, m->position)}, shell);
            return Status::Captured;
        }
        if (std::holds_alternative<event::MouseReleased>(event)) {
            if (!st.dragging) return Status::Ignored;
            st.dragging = false;
            return Status::Captured;
        }
        if (!st.focused) return Status::Ignored;
        if (auto* c = std::get_if<event::ImeCommit>(&event)) {
            act(editor::Insert{c->text}, shell);
            return Status::Captured;
        }
        // Taken without effect: unfinished input method text does not enter the content.
        if (std::holds_alternative<event::ImePreedit>(event) || std::holds_alternative<event::KeyReleased>(event))
            return Status::Captured;
        auto* k = std::get_if<event::KeyPressed>(&event);
        if (!k) return Status::Ignored;
        // The view's hook sees a key press before the standard binding does. Its message is
        // published directly, not through act(), and text committed by an input method does not
        // pass through it.
        if (binding) {
            if (auto decided = binding(editor::KeyPress{k->key, k->modifiers, k->text})) {
                if (*decided) shell.publish(std::move(**decided));
                return Status::Captured;
            }
        }
        return standard_key(st, *k, shell);
    }

    // Maps a key press to an action. The command shortcuts are tested before plain typing, and the
    // final return also captures keys that match nothing, so a focused editor keeps them.
    Status standard_key(EditorState& st, const event::KeyPressed& k, Shell& shell) const {
        using editor::Motion;
        const Key& key = k.key;
        const Modifiers& m = k.modifiers;
        const bool word = m.command() || m.alt;
        // Shift turns a movement into an extension of the selection.
        auto motion = [&](Motion mo) {
            if (m.shift)
                act(editor::Select{mo}, shell);
            else
                act(editor::Move{mo}, shell);
        };
        if (key.is(Named::Escape)) {
            st.unfocus();
            shell.request_redraw();
        } else if (key.is(Named::Tab)) {
            // Left unused so that Tab can serve outside the editor.
            return Status::Ignored;
        } else if (key.is(Named::Enter)) {
            act(editor::Enter{}, shell);
        } else if (key.is(Named::Backspace)) {
            act(editor::Backspace{word}, shell);
        } else if (key.is(Named::Delete)) {
            act(editor::Delete{word}, shell);
        } else if (key.is(Named::ArrowLeft)) {
            motion(word ? Motion::WordLeft : Motion::Left);
        } else if (key.is(Named::ArrowRight)) {
            motion(word ? Motion::WordRight : Motion::Right);
        } else if (key.is(Named::ArrowUp)) {
            motion(Motion::Up);
        } else if (key.is(Named::ArrowDown)) {
            motion(Motion::Down);
        } else if (key.is(Named::Home)) {
            motion(m.command() ? Motion::DocumentStart : Motion::Home);
        } else if (key.is(Named::End)) {
            motion(m.command() ? Motion::DocumentEnd : Motion::End);
        } else if (m.command() && key.text() && (*key.text() == "a" || *key.text() == "A")) {
            act(editor::SelectAll{}, shell);
        } else if (m.command() && key.text() && (*key.text() == "c" || *key.text() == "x")) {
            std::string sel = content->selection();
            // With nothing selected, the clipboard keeps what it had and cut removes nothing.
            if (!sel.empty()) {
                shell.clipboard_write(sel);
                // With a selection present, Backspace removes exactly the text just written to the
                // clipboard.
                if (*key.text() == "x") act(editor::Backspace{}, shell);
            }
        } else if (m.command() && key.text() && *key.text() == "v") {
            std::string paste = shell.clipboard_read();
            // An empty clipboard publishes nothing, so a selection is not replaced by nothing.
            if (!paste.empty()) act(editor::Paste{paste}, shell);
        } else if (!m.command() && !k.text.empty() && text_engine::to_qstring(k.text).at(0).isPrint()) {
            // Requiring a printable first character keeps control characters out of the text.
            act(editor::Insert{k.text}, shell);
        }
        return Status::Captured;
    }

    Interaction mouse_interaction(const Tree&, const Layout& layout, const Cursor& cursor, const Rect&,
                                  Renderer&) const override {
        return cursor.is_over(layout.bounds()) ? Interaction::Text : Interaction::None;
    }
    void operate(Tree& tree, const Layout&, Renderer&, Operation& op) const override {
        // Hands out the state as a Focusable, so an operation can move the focus from outside.
        op.focusable(tree.state_as<EditorState>(), widget_id);
    }

    // The caret's line box in the window.
    Rect caret(const EditorState& st, const Layout& layout) const {
        // Starts with one line height at the top, for a block that has no lines laid out yet, and
        // takes the real line where there is one. The result is in window coordinates and is not
        // clipped: a caret scrolled out of sight lies outside the inner box.
        Rect in = inner(layout);
        const QTextCursor& c = impl().cursor;
        float x = 0, y = 0, h = text_size() * line_height;
        if (QTextLayout* bl = c.block().layout(); bl && bl->lineCount() > 0) {
            QTextLine line = bl->lineForTextPosition(c.positionInBlock());
            if (!line.isValid()) line = bl->lineAt(bl->lineCount() - 1);
            x = static_cast<float>(bl->position().x() + line.cursorToX(c.positionInBlock()));
            y = static_cast<float>(bl->position().y() + line.y());
            h = static_cast<float>(line.height());
        }
        return {in.x + x, in.y + y - st.scroll, 1, h};
    }
};

TextEditor::TextEditor(const editor::Content& content) : w_(std::make_shared<TextEditorWidget>()) {
    // Stores the address, so a temporary content must not be passed.
    w_->content = &content;
}
// The setters write through unshared(w_), because erase() hands out w_ itself and a direct write
// would also change a widget already given away.
TextEditor& TextEditor::id(WidgetId id) { return unshared(w_)->widget_id = id, *this; }
TextEditor& TextEditor::set_on_action(std::function<std::any(editor::Action)> f) {
    return unshared(w_)->on_action = std::move(f), *this;
}
TextEditor& TextEditor::set_binding(std::function<std::optional<std::optional<std::any>>(const editor::KeyPress&)> f) {
    return unshared(w_)->binding = std::move(f), *this;
}
TextEditor& TextEditor::placeholder(std::string text) { return unshared(w_)->placeholder = std::move(text), *this; }
TextEditor& TextEditor::size(float px) { return unshared(w_)->size_px = px, *this; }
TextEditor& TextEditor::line_height(float m) { return unshared(w_)->line_height = m, *this; }
TextEditor& TextEditor::padding(Padding p) { return unshared(w_)->padding = p, *this; }
TextEditor& TextEditor::height(Length h) { return unshared(w_)->height = h, *this; }
TextEditor& TextEditor::style(TextEditorStyleFn f) { return unshared(w_)->style = std::move(f), *this; }
WidgetPtr TextEditor::erase() const { return w_; }

}  // namespace kit
