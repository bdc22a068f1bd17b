#include "app/keymap.h"

#include "app/keys.h"

namespace app::keymap {

namespace {

using kit::Named;

// The key's name as the binding table writes it; empty for a key it never names.
std::string_view name_of(const kit::Key& key) {
    if (const std::string* text = key.text()) return *text;
    if (key.is(Named::Escape)) return "Escape";
    if (key.is(Named::Enter)) return "Enter";
    if (key.is(Named::Space)) return "Space";
    if (key.is(Named::ArrowDown)) return "Down";
    if (key.is(Named::ArrowUp)) return "Up";
    if (key.is(Named::Delete)) return "Delete";
    return {};
}

}  // namespace

std::optional<Message> handle_key(const kit::Key& key, const kit::Modifiers& mods) {
    const std::string_view name = name_of(key);
    // A character counts only as one byte; a longer text is never a binding's key.
    if (name.empty() || (key.text() && name.size() != 1)) return std::nullopt;
    const keys::Held held{mods.shift, mods.command(), mods.control || mods.alt || mods.logo};
    auto action = keys::key_press(name, held);
    if (!action) return std::nullopt;
    return Message(message::Action{std::move(*action)});
}

bool repeats(const kit::Key& key) {
    if (key.is(Named::ArrowDown) || key.is(Named::ArrowUp)) return true;
    const std::string* t = key.text();
    return t && t->size() == 1 && std::string_view("jk[]").find((*t)[0]) != std::string_view::npos;
}

}  // namespace app::keymap
