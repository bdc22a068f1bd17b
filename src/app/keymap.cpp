#include "app/keymap.h"

#include <array>

namespace app::keymap {

namespace {

using command::Action;
using kit::Key;
using kit::Modifiers;
using kit::Named;

enum class Held { None, Command, Shift, Any };

bool holds(Held h, const Modifiers& m) {
    switch (h) {
        case Held::None: return !m.shift && !m.control && !m.alt && !m.logo;
        case Held::Command: return m.command();
        case Held::Shift: return m.shift;
        case Held::Any: return true;
    }
    return false;
}

struct NamedRow {
    Named key;
    Held held;
    Action::Kind action;
};

constexpr std::array<NamedRow, 7> NAMED{{
    {Named::Escape, Held::Any, Action::Escape},
    {Named::Enter, Held::None, Action::Open},
    {Named::Enter, Held::Command, Action::Send},
    {Named::Space, Held::None, Action::ToggleTodo},
    {Named::ArrowDown, Held::None, Action::MoveDown},
    {Named::ArrowUp, Held::None, Action::MoveUp},
    {Named::Delete, Held::None, Action::Trash},
}};

struct CharRow {
    char ch;
    Held held;
    Action::Kind action;
};

// Tried in order; the first row that applies decides.
constexpr std::array<CharRow, 22> CHARS{{
    {'k', Held::Command, Action::OpenPalette},
    {'r', Held::Command, Action::Sync},
    {'z', Held::Command, Action::Undo},
    {'u', Held::None, Action::Back},
    {'u', Held::Shift, Action::MarkUnread},
    {'i', Held::Shift, Action::MarkRead},
    {'r', Held::None, Action::Reply},
    {'r', Held::Shift, Action::ReplyAll},
    {'?', Held::Any, Action::Help},
    {'j', Held::None, Action::MoveDown},
    {'k', Held::None, Action::MoveUp},
    {'o', Held::None, Action::Open},
    {'x', Held::None, Action::ToggleTodo},
    {'e', Held::None, Action::Archive},
    {'b', Held::None, Action::BlockSender},
    {'h', Held::None, Action::Remind},
    {'n', Held::None, Action::Dismiss},
    {'m', Held::None, Action::Mute},
    {'f', Held::None, Action::Forward},
    {'/', Held::None, Action::Search},
    {'[', Held::None, Action::Previous},
    {']', Held::None, Action::Next},
}};

// Keys that reach dispatch as themselves, alone or as a chord's second key.
constexpr std::string_view CHORD_CHARS = "#sacdgilty!";

std::optional<Message> act(Action a) { return Message(message::Action{std::move(a)}); }

}  // namespace

std::optional<Message> handle_key(const Key& key, const Modifiers& mods) {
    if (const std::string* text = key.text()) {
        if (text->size() != 1) return std::nullopt;
        const char c = (*text)[0];
        for (const auto& row : CHARS)
            if (row.ch == c && holds(row.held, mods)) return act(row.action);
        if (holds(Held::None, mods)) {
            if (c >= '1' && c <= '9') return act(Action::remind_choice(static_cast<std::uint8_t>(c - '0')));
            if (CHORD_CHARS.find(c) != std::string_view::npos) return act(Action::character(c));
        }
        return std::nullopt;
    }
    for (const auto& row : NAMED)
        if (key.is(row.key) && holds(row.held, mods)) return act(row.action);
    return std::nullopt;
}

bool repeats(const Key& key) {
    if (key.is(Named::ArrowDown) || key.is(Named::ArrowUp)) return true;
    const std::string* t = key.text();
    return t && t->size() == 1 && std::string_view("jk[]").find((*t)[0]) != std::string_view::npos;
}

}  // namespace app::keymap
