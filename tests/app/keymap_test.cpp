/*
 * Checks how one key press with its modifiers turns into an app message, and which keys may repeat
 * while held. A table of presses goes through handle_key, and each result is either nothing or a
 * message carrying an action. Single letters that begin or end a chord come back as plain
 * characters, so joining them is left to later code. Nothing here depends on the open view.
 */
#include <gtest/gtest.h>

#include "app/keymap.h"

namespace {

using app::command::Action;
using kit::Key;
using kit::Modifiers;
using kit::Named;

// An empty "want" means the press must give no message at all, which differs from giving a message
// whose action does nothing.
struct Row {
    const char* what;
    Key key;
    Modifiers mods;
    std::optional<Action> want;
};

Modifiers none() { return {}; }
Modifiers shift() { return {.shift = true}; }
Modifiers ctrl() { return {.control = true}; }
// Rows described as Cmd set the control flag. The designated initialisers have to follow the order
// in which the fields are declared, so shift comes before control.
Modifiers ctrl_shift() { return {.shift = true, .control = true}; }
Key ch(const char* c) { return Key::character(c); }

// Rows with more modifiers guard the order of matching: Cmd+Shift+r must sync and not be taken for
// Shift+r, which replies to all. Letters arrive in lower case with Shift as a flag, so an
// upper-case U matches nothing.
TEST(KeyMap, KeysGiveTheirActionsInFirstMatchOrder) {
    const std::vector<Row> rows = {
        {"Cmd+Shift+r syncs", ch("r"), ctrl_shift(), Action::Sync},
        {"Cmd+r syncs", ch("r"), ctrl(), Action::Sync},
        {"Shift+r replies to all", ch("r"), shift(), Action::ReplyAll},
        {"r replies", ch("r"), none(), Action::Reply},
        {"Cmd+Shift+k opens the palette", ch("k"), ctrl_shift(), Action::OpenPalette},
        {"Shift+k gives nothing", ch("k"), shift(), std::nullopt},
        {"Cmd+Shift+u marks unread", ch("u"), ctrl_shift(), Action::MarkUnread},
        {"Shift+i marks read", ch("i"), shift(), Action::MarkRead},
        {"i alone is a chord key", ch("i"), none(), Action::character('i')},
        {"Shift+? is help", ch("?"), shift(), Action::Help},
        {"Shift+/ gives nothing", ch("/"), shift(), std::nullopt},
        {"/ searches", ch("/"), none(), Action::Search},
        {"0 gives nothing", ch("0"), none(), std::nullopt},
        {"5 is a remind choice", ch("5"), none(), Action::remind_choice(5)},
        {"Shift+5 gives nothing", ch("5"), shift(), std::nullopt},
        {"a multi-byte character gives nothing", ch("é"), none(), std::nullopt},
        {"upper-case U gives nothing", ch("U"), none(), std::nullopt},
        {"# is a chord key", ch("#"), none(), Action::character('#')},
        {"! is a chord key", ch("!"), none(), Action::character('!')},
        {"Cmd+z undoes", ch("z"), ctrl(), Action::Undo},
        {"z gives nothing", ch("z"), none(), std::nullopt},
        {"Escape with Cmd escapes", Key::named(Named::Escape), ctrl(), Action::Escape},
        {"Shift+Enter gives nothing", Key::named(Named::Enter), shift(), std::nullopt},
        {"Enter opens", Key::named(Named::Enter), none(), Action::Open},
        {"Cmd+Enter sends", Key::named(Named::Enter), ctrl(), Action::Send},
        {"forward Delete trashes", Key::named(Named::Delete), none(), Action::Trash},
        {"Backspace gives nothing", Key::named(Named::Backspace), none(), std::nullopt},
        {"Space toggles a to-do", Key::named(Named::Space), none(), Action::ToggleTodo},
        {"Alt+j gives nothing", ch("j"), {.alt = true}, std::nullopt},
        {"Tab gives nothing", Key::named(Named::Tab), none(), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto got = app::keymap::handle_key(row.key, row.mods);
        if (!row.want) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value());
        // The message is a variant, so the kind of message is checked before its action is
        // compared.
        const auto* act = std::get_if<app::message::Action>(&*got);
        ASSERT_NE(act, nullptr);
        EXPECT_EQ(act->action, *row.want) << app::command::name(act->action.kind);
    }
}

// Holding a movement key may step through many threads. Keys that change something must act once
// per press, or holding "e" would archive one thread after another.
TEST(KeyMap, OnlyMovementRepeats) {
    for (const char* c : {"j", "k", "[", "]"}) EXPECT_TRUE(app::keymap::repeats(ch(c))) << c;
    EXPECT_TRUE(app::keymap::repeats(Key::named(Named::ArrowDown)));
    for (const char* c : {"e", "#", "s", "n", "b"}) EXPECT_FALSE(app::keymap::repeats(ch(c))) << c;
    EXPECT_FALSE(app::keymap::repeats(Key::named(Named::Delete)));
}

}  // namespace
