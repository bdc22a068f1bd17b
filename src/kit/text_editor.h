#pragma once
// Multi-line editor. Its content (text, caret, selection) lives in the application
// state; the editor publishes edit actions, which update applies to the content with
// perform(). A key-binding hook lets a view turn chosen keys into its own messages
// while every other key keeps the editor's standard binding.

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "kit/element.h"
#include "kit/paint.h"
#include "kit/text_input.h"
#include "kit/theme.h"

namespace kit {

namespace editor {

enum class Motion : std::uint8_t { Left, Right, Up, Down, WordLeft, WordRight, Home, End, DocumentStart, DocumentEnd };

struct Insert {
    std::string text;
};
struct Paste {
    std::string text;
};
struct Enter {};
struct Backspace {
    bool word = false;
};
struct Delete {
    bool word = false;
};
struct Move {
    Motion motion;
};
struct Select {
    Motion motion;
};
struct SelectAll {};
// Pointer positions in the content's own coordinates (its top left is 0, 0).
struct Click {
    Point at;
};
struct Drag {
    Point at;
};
// A double click selects the word there, a triple click its whole line.
struct SelectWord {
    Point at;
};
struct SelectLine {
    Point at;
};

using Action =
    std::variant<Insert, Paste, Enter, Backspace, Delete, Move, Select, SelectAll, Click, Drag, SelectWord, SelectLine>;

// Whether an action changes the text (not only the caret or selection).
bool is_edit(const Action& a);

class Content {
public:
    Content();
    explicit Content(const std::string& text);
    Content(const Content& other);
    Content& operator=(const Content& other);
    Content(Content&&) noexcept;
    Content& operator=(Content&&) noexcept;
    ~Content();

    void perform(const Action& action);
    std::string text() const;
    std::string selection() const;
    bool is_empty() const;
    // Caret as line and column (UTF-16 units), from 0.
    std::pair<int, int> cursor() const;

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// What a key press does when a view's hook has a say.
template <class Message>
struct Binding {
    enum class Kind { Default, Custom, Ignore } kind = Kind::Default;
    std::optional<Message> message;
    static Binding standard() { return {}; }
    static Binding custom(Message m) { return {Kind::Custom, std::move(m)}; }
    static Binding ignore() { return {Kind::Ignore, std::nullopt}; }
};

struct KeyPress {
    Key key;
    Modifiers modifiers;
    std::string text;
};

}  // namespace editor

// The editor looks like the single-line input.
using TextEditorStyle = TextInputStyle;
using TextEditorStyleFn = TextInputStyleFn;

class TextEditorWidget;

class TextEditor {
public:
    // The content must live in the state the view was given.
    explicit TextEditor(const editor::Content& content);
    TextEditor& id(WidgetId id);
    template <class F>
    TextEditor& on_action(F f) {
        return set_on_action([f = std::move(f)](editor::Action a) -> std::any { return std::any(f(std::move(a))); });
    }
    // f(KeyPress) -> editor::Binding<Message>.
    template <class F>
    TextEditor& key_binding(F f) {
        return set_binding([f = std::move(f)](const editor::KeyPress& k) -> std::optional<std::optional<std::any>> {
            auto b = f(k);
            using K = typename decltype(b)::Kind;
            if (b.kind == K::Default) return std::nullopt;
            if (b.kind == K::Ignore) return std::optional<std::any>();
            return std::optional<std::any>(std::any(std::move(*b.message)));
        });
    }
    TextEditor& placeholder(std::string text);
    TextEditor& size(float px);
    TextEditor& line_height(float multiple);
    TextEditor& padding(Padding p);
    TextEditor& height(Length h);
    TextEditor& style(TextEditorStyleFn f);
    WidgetPtr erase() const;

private:
    TextEditor& set_on_action(std::function<std::any(editor::Action)> f);
    TextEditor& set_binding(std::function<std::optional<std::optional<std::any>>(const editor::KeyPress&)> f);
    std::shared_ptr<TextEditorWidget> w_;
};

inline TextEditor text_editor(const editor::Content& content) { return TextEditor(content); }

}  // namespace kit
