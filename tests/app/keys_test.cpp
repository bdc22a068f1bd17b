/*
 * Checks that the key table agrees with everything that describes it: the palette hints, the help
 * sheet and the status bar. The table itself must be unambiguous, both within a context and across
 * views. Palette bindings are then replayed as real key presses to see that they reach their
 * command, while the displayed texts are compared with written-out lists. Expected texts go
 * through local(), so one list serves each platform's key names.
 */
#include "app/keys.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/command.h"
#include "platform/names.h"

namespace {

using app::command::Action;
namespace keys = app::keys;
using platform::names::local;

// Contexts are bits that one row can combine. A context missing from this list is not searched for
// duplicates, so a new one has to be added here.
constexpr std::uint16_t kEveryContext[] = {keys::List,    keys::Reader,       keys::Todos,   keys::Calendar,
                                           keys::Compose, keys::RemindPicker, keys::Palette, keys::Menu};

TEST(KeyTable, NoContextHasTwoRowsForOneSequence) {
    for (const std::uint16_t context : kEveryContext) {
        std::set<std::string_view> seen;
        for (const auto& b : keys::table()) {
            if (b.contexts & context) {
                // insert reports false when the sequence was already seen in this context, which
                // would leave two rows competing for the same keys.
                EXPECT_TRUE(seen.insert(b.keys).second) << b.keys << " in context " << context;
            }
        }
    }
}

// The key map does not know the view: one key must mean one action wherever it is bound.
TEST(KeyTable, AKeyMeansOneActionInEveryView) {
    std::map<std::string_view, Action::Kind> action_of;
    for (const auto& b : keys::table()) {
        // Clearing the Palette and Menu bits leaves zero for rows bound nowhere else. Those are
        // skipped, because the rule is about keys pressed in a view.
        if ((b.contexts & ~(keys::Palette | keys::Menu)) == 0) continue;
        // emplace keeps the first action stored for a key, so each later row with that key is
        // compared with the first one.
        auto [it, fresh] = action_of.emplace(b.keys, b.action);
        EXPECT_EQ(it->second, b.action) << b.keys;
    }
}

// Pressing the keys that a palette row shows runs that row's command.
Action::Kind reached_by(std::string_view sequence) {
    // Turns one written key into a press. At most one prefix is removed, and the numbers are the
    // prefix lengths: 6 for "Shift+", 4 for "Cmd+" and "Any+". "Any+" sets no modifier.
    auto press = [](std::string_view key) {
        keys::Held held;
        if (key.starts_with("Shift+")) {
            held.shift = true;
            key.remove_prefix(6);
        } else if (key.starts_with("Cmd+")) {
            held.command = true;
            key.remove_prefix(4);
        } else if (key.starts_with("Any+")) {
            key.remove_prefix(4);
        }
        return keys::key_press(key, held);
    };
    const auto space = sequence.find(' ');
    // Without a space, find gives npos and substr takes the whole sequence, so single keys and
    // chords share this line.
    auto first = press(sequence.substr(0, space));
    if (!first) return Action::Nothing;
    if (space == std::string_view::npos) {
        // A press that already names a command is the answer. A plain character is looked up once
        // more as a key used alone, and gives Nothing if it has no such meaning.
        if (first->kind != Action::Char) return first->kind;
        return keys::single(first->ch).value_or(Action::Nothing);
    }
    auto second = press(sequence.substr(space + 1));
    // Both halves of a chord must be plain characters. For "g i" the two presses give 'g' and 'i',
    // and chord() joins them into the command for the inbox.
    if (first->kind != Action::Char || !second || second->kind != Action::Char) return Action::Nothing;
    return keys::chord(first->ch, second->ch).value_or(Action::Nothing);
}

TEST(KeyTable, EveryPaletteHintIsItsCommandsBinding) {
    for (const auto& command : app::command::catalog()) {
        const keys::Binding* row = nullptr;
        // Keeps the first palette row for the command; later ones are ignored.
        for (const auto& b : keys::table())
            if (b.action == command.action.kind && (b.contexts & keys::Palette)) row = row ? row : &b;
        // The rule holds both ways: a command without a hint must have no palette row, and one
        // with a hint must have one.
        if (command.hint.empty()) {
            EXPECT_EQ(row, nullptr) << command.id;
            continue;
        }
        ASSERT_NE(row, nullptr) << command.id;
        if (row->contexts & keys::Menu) continue;  // the menu bar's accelerator
        EXPECT_EQ(reached_by(row->keys), command.action.kind) << command.id << " hint " << command.hint;
    }
}

TEST(KeyTable, PaletteHintsReadAsThePlatformNamesThem) {
    const std::map<std::string_view, std::string_view> want = {
        {"compose", "c"},
        {"reply", "r"},
        {"reply_all", "R"},
        {"forward", "f"},
        {"archive", "e"},
        {"trash", "#"},
        {"block_sender", "b"},
        {"blocklist", ""},
        {"star", "s"},
        {"mark_unread", "Shift+U"},
        {"mark_read", "Shift+I"},
        {"remind", "h"},
        {"dismiss", "n"},
        {"mute", "m"},
        {"go_inbox", "g i"},
        {"go_starred", "g s"},
        {"go_sent", "g t"},
        {"go_drafts", "g d"},
        {"go_archive", "g a"},
        {"go_trash", "g #"},
        {"go_outbox", ""},
        {"calendar", "g c"},
        {"new_event", ""},
        {"cal_today", ""},
        {"cal_month", ""},
        {"cal_week", ""},
        {"cal_day", ""},
        {"todos", "g y"},
        {"make_todo", "t"},
        {"new_todo", ""},
        {"accounts", ""},
        {"add_account", ""},
        {"settings", "⌘,"},
        {"sync", "⌘R"},
        {"search", "/"},
        {"help", "?"},
        {"undo", "Cmd+Z"},
    };
    const auto all = app::command::catalog();
    // Equal sizes catch a command that was added or removed without changing this list, and at()
    // throws if an id is not in it.
    ASSERT_EQ(all.size(), want.size());
    for (const auto& c : all) EXPECT_EQ(c.hint, local(want.at(c.id))) << c.id;
}

TEST(KeyTable, HelpSheetRowsInOrder) {
    using Rows = std::vector<std::pair<std::string, std::string_view>>;
    const std::vector<std::pair<std::string_view, Rows>> want = {
        {"Navigation",
         {{"j / ↓", "Next thread"},
          {"k / ↑", "Previous thread"},
          {"Enter / o", "Open thread"},
          {"u / Esc", "Back to list"},
          {"[", "Open previous (stay reading)"},
          {"]", "Open next (stay reading)"}}},
        {"Triage",
         {{"e", "Archive"},
          {"# / Del", "Trash"},
          {"h", "Remind me (snooze)"},
          {"n", "Dismiss"},
          {"b", "Block sender"},
          {"s", "Star / unstar"},
          {"Shift+U", "Mark as unread"},
          {"Shift+I", "Mark as read"}}},
        {"Compose",
         {{"c", "Compose new"},
          {"r", "Reply (then dismiss)"},
          {"Shift+R", "Reply all"},
          {"f", "Forward"},
          {local("⌘↵"), "Send"}}},
        {"To Do",
         {{"t", "Make to-do from thread (AI)"},
          {"g y", "Go to to-do list"},
          {"x / Space", "Toggle done"},
          {"Enter", "Edit to-do"},
          {"c", "New to-do"},
          {"# / Del", "Delete to-do"}}},
        {"Go to",
         {{"g i", "Inbox"},
          {"g s", "Starred"},
          {"g t", "Sent"},
          {"g d", "Drafts"},
          {"g a", "All mail"},
          {"g #", "Trash"}}},
        {"App",
         {{local("⌘K"), "Command palette"},
          {"/", "Search mail"},
          {local("⌘Z"), "Undo last action"},
          {"?", "Toggle this help"},
          {local("⌘K …"), "Blocked senders"}}},
    };
    const auto sheet = keys::sheet();
    // The counts are asserted before the loops because the sheet is indexed by the expected
    // positions, and a shorter one would be read past its end.
    ASSERT_EQ(sheet.size(), want.size());
    for (std::size_t s = 0; s < want.size(); ++s) {
        EXPECT_EQ(sheet[s].title, want[s].first);
        ASSERT_EQ(sheet[s].rows.size(), want[s].second.size()) << want[s].first;
        for (std::size_t r = 0; r < want[s].second.size(); ++r) {
            EXPECT_EQ(sheet[s].rows[r].keys, want[s].second[r].first);
            EXPECT_EQ(sheet[s].rows[r].description, want[s].second[r].second);
        }
    }
}

// Every hint of the status bar names keys that work in its view.
TEST(KeyTable, StatusBarHintsAreBoundInTheirView) {
    // A hint can name several keys separated by '|', and each must be bound in the hint's own
    // context. For "j|k" the first round takes "j" and leaves "k"; the second finds no bar and
    // empties the rest, which ends the loop.
    for (const auto& hint : keys::bar_table()) {
        std::string_view rest = hint.keys;
        while (!rest.empty()) {
            const auto bar = rest.find('|');
            const std::string_view one = rest.substr(0, bar);
            bool bound = false;
            for (const auto& b : keys::table()) bound = bound || (b.keys == one && (b.contexts & hint.context));
            EXPECT_TRUE(bound) << one << " for " << hint.label;
            rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
        }
    }
}

// Goes through the texts of the palette, the help sheet and the status bar, since a glyph left
// untranslated in one would not show in the others. The two exact checks at the end pin the Linux
// wording.
TEST(KeyTable, TextsOnLinuxNameCtrlNotTheCommandGlyph) {
    if (platform::names::kThisOs != platform::names::Os::Linux) GTEST_SKIP() << "the glyph is right on macOS";
    for (const auto& c : app::command::catalog()) EXPECT_EQ(c.hint.find("⌘"), std::string::npos) << c.id;
    for (const auto& section : keys::sheet())
        for (const auto& row : section.rows) EXPECT_EQ(row.keys.find("⌘"), std::string::npos) << row.keys;
    for (auto base : {app::ViewKind::Inbox, app::ViewKind::Reader, app::ViewKind::Todos, app::ViewKind::Calendar})
        for (const auto& hint : keys::bar(base)) EXPECT_EQ(hint.keys.find("⌘"), std::string::npos) << hint.keys;
    EXPECT_EQ(keys::keys_of(Action::Undo), "Ctrl+Z");
    EXPECT_EQ(keys::keys_of(Action::Send), "Ctrl+Enter");
}

}  // namespace
