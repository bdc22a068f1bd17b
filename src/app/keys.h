#pragma once
// The key bindings: one table of (contexts, key sequence, action, label) that the key
// map, the chords, the palette's hints, the status-bar hints and the help sheet all read,
// so no two of them can disagree about a key.
//
// A key sequence is one or two keys separated by a space ("g i" is "g", then "i"). A key
// is a character or one of Escape, Enter, Space, Down, Up, Delete, after the modifiers it
// needs: "Shift+" (Shift held), "Cmd+" (Command held), "Any+" (whatever is held); a bare
// key wants no modifier at all.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.h"
#include "app/kinds.h"

namespace app::keys {

using command::Action;

// Where a binding works. A key map row works whatever the view (the key map does not
// know it); its contexts say where the sheet and the bars list it.
enum Context : std::uint16_t {
    List = 1 << 0,
    Reader = 1 << 1,
    Todos = 1 << 2,
    Calendar = 1 << 3,
    Compose = 1 << 4,
    RemindPicker = 1 << 5,
    Palette = 1 << 6,  // the palette shows the row's keys as its command's hint
    Menu = 1 << 7,     // a menu accelerator: the menu bar reads the key, not the key map
};

// Help-sheet sections, in sheet order; None keeps a row off the sheet.
enum class Section : std::uint8_t { None, Navigation, Triage, Compose, ToDo, GoTo, App };

struct Binding {
    std::uint16_t contexts;
    std::string_view keys;
    Action::Kind action;
    Section section = Section::None;
    std::string_view label = {};  // the sheet's description of the row
    std::string_view hint = {};   // the palette's text for the keys, when it is not the sheet's
};

// Every binding, in sheet order within each section.
std::span<const Binding> table();

// The context a view's keys are read in; 0 for a view with no bindings of its own.
std::uint16_t context_of(ViewKind view);

// The key map's answer for one key press: the key as the toolkit names it (a named key
// as in a sequence, or its one-character text) and what is held. Characters that start
// or end a chord come back as Action::Char for dispatch to resolve.
struct Held {
    bool shift = false;
    bool command = false;
    bool other = false;  // any other modifier
};
std::optional<Action> key_press(std::string_view key, Held held);

// The action of a chord: `first` then `second`; none when no row has that pair.
std::optional<Action::Kind> chord(char first, char second);
// The action of a chord key pressed on its own; none when it only starts or ends chords.
std::optional<Action::Kind> single(char key);
// Whether `key` starts a chord, and in which contexts it may.
bool starts_chord(char key);
std::uint16_t chord_contexts();

// What the surfaces show, in this platform's words.
// The sheet's key text of a sequence: "Enter", "Esc", "Del", "↓", "Shift+U", "⌘K".
std::string sheet_keys(std::string_view keys);
// The status bar's key text of a sequence: "↵" for Enter, "⌘K" for Cmd+k.
std::string bar_keys(std::string_view keys);
// The palette hint of a command: its Palette row's keys, or empty.
std::string hint(Action::Kind action);
// The keys of an action's first row, as the sheet writes them ("⌘Z" for Undo).
std::string keys_of(Action::Kind action);

struct SheetRow {
    std::string keys;
    std::string_view description;
};
struct SheetSection {
    std::string_view title;
    std::vector<SheetRow> rows;
};
// The help sheet's sections, in order: rows of one section with one label share a
// line, their keys joined by " / ".
std::vector<SheetSection> sheet();

// The status bar's hints for a base view, left to right: (key text, label).
struct BarHint {
    std::string keys;
    std::string_view label;
};
std::vector<BarHint> bar(ViewKind base);

// For the table's own checks: every status-bar hint's sequences, by view context.
struct BarRow {
    std::uint16_t context;
    std::string_view keys;  // one or two sequences shown side by side, separated by "|"
    std::string_view label;
};
std::span<const BarRow> bar_table();

}  // namespace app::keys
