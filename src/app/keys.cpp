/*
 * Answers two kinds of question from one constant table: which action a key press means, and how
 * an action's keys are spelt on screen. key_press hands bare characters that belong to a chord
 * back as characters and looks up the rest itself; chord, single and starts_chord then serve
 * whoever tracks the pending chord. For display, a sequence is cut at its spaces, each key is
 * split into modifier and name, spelt out, and passed through the platform's naming. Nothing here
 * changes at run time. Lookups take the first row that fits, so row order matters.
 */
#include "app/keys.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/names.h"

namespace app::keys {

namespace {

using S = Section;

// Contexts are bits, so a row can name several at once: List | Reader is 1 | 2 = 3.
constexpr std::uint16_t kMail = List | Reader;
constexpr std::uint16_t kPanes = List | Reader | Todos | Calendar;
// Where a "g" chord may start.
constexpr std::uint16_t kChords = List | Reader | Todos;
constexpr std::uint16_t P = Palette;

// clang-format off
constexpr std::array<Binding, 60> kTable{{
    // Moving and opening.
    {kPanes, "j", Action::MoveDown, S::Navigation, "Next thread"},
    {kPanes, "Down", Action::MoveDown, S::Navigation, "Next thread"},
    {kPanes, "k", Action::MoveUp, S::Navigation, "Previous thread"},
    {kPanes, "Up", Action::MoveUp, S::Navigation, "Previous thread"},
    {kMail | Calendar, "Enter", Action::Open, S::Navigation, "Open thread"},
    {kMail, "o", Action::Open, S::Navigation, "Open thread"},
    {kPanes, "u", Action::Back, S::Navigation, "Back to list"},
    {kPanes, "Any+Escape", Action::Escape, S::Navigation, "Back to list"},
    {kMail | Calendar, "[", Action::Previous, S::Navigation, "Open previous (stay reading)"},
    {kMail | Calendar, "]", Action::Next, S::Navigation, "Open next (stay reading)"},
    // Mail changes.
    {kMail | P, "e", Action::Archive, S::Triage, "Archive"},
    {kMail | P, "#", Action::Trash, S::Triage, "Trash"},
    {kMail, "Delete", Action::Trash, S::Triage, "Trash"},
    {kMail | P, "h", Action::Remind, S::Triage, "Remind me (snooze)"},
    {kMail | P, "n", Action::Dismiss, S::Triage, "Dismiss"},
    {kMail | P, "b", Action::BlockSender, S::Triage, "Block sender"},
    {kMail | P, "s", Action::Star, S::Triage, "Star / unstar"},
    {kMail | P, "Shift+u", Action::MarkUnread, S::Triage, "Mark as unread"},
    {kMail | P, "Shift+i", Action::MarkRead, S::Triage, "Mark as read"},
    {kMail | P, "m", Action::Mute},
    // Writing.
    {kMail | Calendar | P, "c", Action::Compose, S::Compose, "Compose new"},
    {kMail | P, "r", Action::Reply, S::Compose, "Reply (then dismiss)"},
    {kMail | P, "Shift+r", Action::ReplyAll, S::Compose, "Reply all", "R"},
    {kMail | P, "f", Action::Forward, S::Compose, "Forward"},
    {Compose, "Cmd+Enter", Action::Send, S::Compose, "Send"},
    // To-dos.
    {kMail | P, "t", Action::MakeTodo, S::ToDo, "Make to-do from thread (AI)"},
    {kChords | P, "g y", Action::Todos, S::ToDo, "Go to to-do list"},
    {Todos, "x", Action::ToggleTodo, S::ToDo, "Toggle done"},
    {Todos, "Space", Action::ToggleTodo, S::ToDo, "Toggle done"},
    {Todos, "Enter", Action::Open, S::ToDo, "Edit to-do"},
    {Todos, "c", Action::Compose, S::ToDo, "New to-do"},
    {Todos, "#", Action::Trash, S::ToDo, "Delete to-do"},
    {Todos, "Delete", Action::Trash, S::ToDo, "Delete to-do"},
    // Going to a list.
    {kChords | P, "g i", Action::GoInbox, S::GoTo, "Inbox"},
    {kChords | P, "g s", Action::GoStarred, S::GoTo, "Starred"},
    {kChords | P, "g t", Action::GoSent, S::GoTo, "Sent"},
    {kChords | P, "g d", Action::GoDrafts, S::GoTo, "Drafts"},
    {kChords | P, "g a", Action::GoArchive, S::GoTo, "All mail"},
    {kChords | P, "g #", Action::GoTrash, S::GoTo, "Trash"},
    {kChords, "g !", Action::GoSpam},
    {kChords | P, "g c", Action::Calendar},
    {kChords, "g l", Action::LabelPicker},
    // The whole application.
    {kPanes, "Cmd+k", Action::OpenPalette, S::App, "Command palette"},
    {kPanes | P, "/", Action::Search, S::App, "Search mail"},
    {kPanes | P, "Cmd+z", Action::Undo, S::App, "Undo last action", "Cmd+Z"},
    {kPanes | P, "Any+?", Action::Help, S::App, "Toggle this help"},
    // Not a binding of its own: the palette, then the command's name.
    {0, "Cmd+k …", Action::Blocklist, S::App, "Blocked senders"},
    {kPanes | P, "Cmd+r", Action::Sync},
    {Menu | P, "Cmd+,", Action::Settings},
    // The remind-me-later picker's choices.
    {RemindPicker, "1", Action::RemindChoice}, {RemindPicker, "2", Action::RemindChoice},
    {RemindPicker, "3", Action::RemindChoice}, {RemindPicker, "4", Action::RemindChoice},
    {RemindPicker, "5", Action::RemindChoice}, {RemindPicker, "6", Action::RemindChoice},
    {RemindPicker, "7", Action::RemindChoice}, {RemindPicker, "8", Action::RemindChoice},
    {RemindPicker, "9", Action::RemindChoice},
    {RemindPicker, "h", Action::Remind},
    {RemindPicker, "u", Action::Back},
}};

// Rows appear in the bar in this order within their context. Their keys are written out by hand,
// so a key changed in kTable has to be changed here too. The array size is explicit: one row too
// many fails to compile, while one too few leaves an empty row with context 0, which bar never
// selects.
constexpr std::array<BarRow, 30> kBar{{
    {Reader, "u", "Back"}, {Reader, "j|k", "Prev/Next"}, {Reader, "r", "Reply"}, {Reader, "f", "Forward"},
    {Reader, "e", "Archive"}, {Reader, "h", "Remind"}, {Reader, "n", "Dismiss"}, {Reader, "Any+?", "Help"},
    {Todos, "j|k", "Move"}, {Todos, "x", "Done"}, {Todos, "Enter", "Edit"}, {Todos, "c", "New"},
    {Todos, "#", "Delete"}, {Todos, "u", "Inbox"}, {Todos, "Any+?", "Help"},
    {Calendar, "[|]", "Prev/Next"}, {Calendar, "j|k", "Select"}, {Calendar, "Enter", "Open"},
    {Calendar, "c", "New"}, {Calendar, "u", "Inbox"}, {Calendar, "Any+?", "Help"},
    {List, "j|k", "Move"}, {List, "Enter", "Open"}, {List, "e", "Archive"}, {List, "h", "Remind"},
    {List, "n", "Dismiss"}, {List, "c", "Compose"}, {List, "/", "Search"}, {List, "Cmd+k", "Commands"},
    {List, "Any+?", "Help"},
}};
// clang-format on

// One key of a sequence, split into what it wants held and the key itself.
struct Key {
    // None demands that no modifier is held, while Any does not look at them.
    enum class Want { None, Shift, Command, Any } want = Want::None;
    std::string_view name;
};

// Strips at most one prefix: "Cmd+Enter" becomes Command with "Enter", and "j" becomes None with
// "j". The strict size comparison keeps a prefix with nothing after it from yielding an empty
// name.
Key parse(std::string_view key) {
    for (auto [prefix, want] : {std::pair{std::string_view("Shift+"), Key::Want::Shift},
                                std::pair{std::string_view("Cmd+"), Key::Want::Command},
                                std::pair{std::string_view("Any+"), Key::Want::Any}}) {
        if (key.size() > prefix.size() && key.substr(0, prefix.size()) == prefix)
            return {want, key.substr(prefix.size())};
    }
    return {Key::Want::None, key};
}

// Shift and Command test their own flag and ignore the others, so a Command row also matches while
// Shift is held. A bare key is strict: one held modifier of any kind rules it out.
bool holds(Key::Want want, Held h) {
    switch (want) {
        case Key::Want::None:
            return !h.shift && !h.command && !h.other;
        case Key::Want::Shift:
            return h.shift;
        case Key::Want::Command:
            return h.command;
        case Key::Want::Any:
            return true;
    }
    // Reached only by a value outside the enumeration; each named one has returned above.
    return false;
}

// A sequence of two keys, each a bare character: a chord.
bool is_chord(std::string_view keys) { return keys.size() == 3 && keys[1] == ' ' && keys[0] != ' ' && keys[2] != ' '; }

// Leaves out rows that exist only for the palette or the menu. "Cmd+," has Menu and Palette alone,
// so nothing remains after the mask, and neither does for the "Cmd+k …" row with contexts 0.
bool works_by_key(const Binding& b) { return (b.contexts & ~(Palette | Menu)) != 0; }

// Both places count: "g" starts chords, and "i" must also come back as a character because it ends
// "g i".
bool in_a_chord(char c) {
    return std::any_of(kTable.begin(), kTable.end(), [c](const Binding& b) {
        return works_by_key(b) && is_chord(b.keys) && (b.keys[0] == c || b.keys[2] == c);
    });
}

// Changes single-byte text only, so "Enter" or an arrow stays as it is. The cast to unsigned char
// is needed because toupper is undefined for negative values other than EOF.
std::string upper(std::string_view s) {
    std::string out(s);
    if (out.size() == 1) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// One key in the sheet's words (macOS form).
std::string sheet_key(std::string_view key) {
    const Key k = parse(key);
    std::string name(k.name);
    if (k.name == "Escape") name = "Esc";
    if (k.name == "Delete") name = "Del";
    if (k.name == "Down") name = "↓";
    if (k.name == "Up") name = "↑";
    // The modifier is tested after the renaming, but Enter is compared by its table name.
    // "Shift+u" gives "Shift+U" and "Cmd+k" gives "⌘K".
    switch (k.want) {
        case Key::Want::Shift:
            return "Shift+" + upper(name);
        case Key::Want::Command:
            return k.name == "Enter" ? "⌘↵" : "⌘" + upper(name);
        // None and Any both show just the key, so "Any+?" reads "?" and "Any+Escape" reads "Esc".
        default:
            return name;
    }
}

std::string bar_key(std::string_view key) {
    // Catches Enter without a prefix only; "Cmd+Enter" goes on to sheet_key, which has its own
    // sign for it.
    if (key == "Enter") return "↵";
    return sheet_key(key);
}

// Each space-separated key of `keys` through `one`, joined by spaces.
template <typename F>
std::string each_key(std::string_view keys, F one) {
    std::string out;
    while (!keys.empty()) {
        // For the last key find returns npos, so substr takes all that is left and the view is
        // then emptied, which ends the loop. "g i" takes two rounds and comes out as "g i" again.
        const auto sp = keys.find(' ');
        if (!out.empty()) out += ' ';
        out += one(keys.substr(0, sp));
        keys = sp == std::string_view::npos ? std::string_view() : keys.substr(sp + 1);
    }
    return out;
}

}  // namespace

std::span<const Binding> table() { return kTable; }
std::span<const BarRow> bar_table() { return kBar; }

std::uint16_t context_of(ViewKind view) {
    switch (view) {
        case ViewKind::Inbox:
            return List;
        case ViewKind::Reader:
            return Reader;
        case ViewKind::Todos:
            return Todos;
        case ViewKind::Calendar:
            return Calendar;
        case ViewKind::Compose:
            return Compose;
        case ViewKind::RemindPicker:
            return RemindPicker;
        // Views such as the search or the help have no context bit. bar turns this 0 into List.
        default:
            return 0;
    }
}

std::optional<Action> key_press(std::string_view key, Held held) {
    // Named keys such as "Enter" or "Up" are longer than one byte, so the length tells them from
    // characters.
    const bool character = key.size() == 1;
    // A chord's keys reach dispatch as themselves, which reads them against the pending
    // chord; a Command row wins over a Shift row of the same key (Cmd+Shift+r syncs).
    if (character && holds(Key::Want::None, held) && in_a_chord(key[0])) return Action::character(key[0]);
    // Two passes over the table: the first considers Command rows only, the second all the others.
    // With a single pass, Cmd+Shift+r would reach the earlier "Shift+r" row and reply to all.
    for (const bool command_first : {true, false}) {
        // Contexts do not choose between rows here, so rows sharing a key must carry the same
        // action: "Enter" is Open for mail and for to-dos alike. A row giving such a key a
        // different action would never be reached if it came later.
        for (const auto& b : kTable) {
            if (!works_by_key(b)) continue;
            // Sequences of several keys cannot match one press; chord resolves those.
            if (b.keys.find(' ') != std::string_view::npos) continue;
            const Key k = parse(b.keys);
            if (command_first != (k.want == Key::Want::Command) || k.name != key || !holds(k.want, held)) continue;
            // The rows with this action are the digits "1" to "9", which makes the subtraction
            // valid: '7' - '0' gives choice 7. Binding the action to another key would break it.
            if (b.action == Action::RemindChoice) return Action::remind_choice(static_cast<std::uint8_t>(key[0] - '0'));
            return Action(b.action);
        }
    }
    return std::nullopt;
}

// Compares the first and third byte, since a chord is two one-byte keys around a space: 'g' and
// 'i' find "g i" and give GoInbox.
std::optional<Action::Kind> chord(char first, char second) {
    for (const auto& b : kTable)
        if (works_by_key(b) && is_chord(b.keys) && b.keys[0] == first && b.keys[2] == second) return b.action;
    return std::nullopt;
}

// Only rows whose whole sequence is this one character count. 's' gives Star although it also ends
// "g s", while 'i' gives nothing because its only other row needs Shift.
std::optional<Action::Kind> single(char key) {
    for (const auto& b : kTable)
        if (works_by_key(b) && b.keys.size() == 1 && b.keys[0] == key) return b.action;
    return std::nullopt;
}

bool starts_chord(char key) {
    return std::any_of(kTable.begin(), kTable.end(),
                       [key](const Binding& b) { return works_by_key(b) && is_chord(b.keys) && b.keys[0] == key; });
}

std::uint16_t chord_contexts() {
    std::uint16_t out = 0;
    for (const auto& b : kTable)
        if (works_by_key(b) && is_chord(b.keys)) out |= b.contexts & (List | Reader | Todos | Calendar);
    return out;
}

std::string sheet_keys(std::string_view keys) { return platform::names::local(each_key(keys, sheet_key)); }
std::string bar_keys(std::string_view keys) { return platform::names::local(each_key(keys, bar_key)); }

std::string hint(Action::Kind action) {
    for (const auto& b : kTable) {
        // Keys without the Palette bit are passed over even when the action has some: OpenPalette
        // is bound to "Cmd+k" but gets an empty hint. A row's own hint text replaces the sheet's
        // spelling, so ReplyAll shows "R" and not "Shift+R".
        if (b.action != action || !(b.contexts & Palette)) continue;
        return b.hint.empty() ? sheet_keys(b.keys) : platform::names::local(b.hint);
    }
    return {};
}

// Unlike hint, takes the action's first row whatever its contexts, so OpenPalette gives "⌘K" here.
// An action without a row gives empty text.
std::string keys_of(Action::Kind action) {
    for (const auto& b : kTable)
        if (b.action == action) return sheet_keys(b.keys);
    return {};
}

std::vector<SheetSection> sheet() {
    // The titles must follow the order of Section, because a title's index is what selects its
    // rows.
    static constexpr std::array<std::string_view, 6> kTitles{"Navigation", "Triage", "Compose",
                                                             "To Do",      "Go to",  "App"};
    std::vector<SheetSection> out;
    for (std::size_t s = 0; s < kTitles.size(); ++s) {
        SheetSection section{kTitles[s], {}};
        for (const auto& b : kTable) {
            // Section::None is 0, so title 0 belongs to section 1. Rows without a section never
            // match and stay off the sheet.
            if (static_cast<std::size_t>(b.section) != s + 1) continue;
            // Only the row added last is compared, so rows meant to share a line must stand next
            // to each other within their section: "j" and "Down" become "j / ↓". The same label
            // further down would start a second line.
            if (!section.rows.empty() && section.rows.back().description == b.label)
                section.rows.back().keys += " / " + sheet_keys(b.keys);
            else
                section.rows.push_back({sheet_keys(b.keys), b.label});
        }
        out.push_back(std::move(section));
    }
    return out;
}

std::vector<BarHint> bar(ViewKind base) {
    std::uint16_t context = context_of(base);
    // Every view without a bar of its own, including those with context 0, shows the list's hints.
    if (context != Reader && context != Todos && context != Calendar) context = List;
    std::vector<BarHint> out;
    for (const auto& row : kBar) {
        if (row.context != context) continue;
        std::string shown;
        std::string_view keys = row.keys;
        while (!keys.empty()) {
            // The bar character separates alternatives, each spelt on its own and joined by a
            // space: "j|k" is shown as "j k" and "[|]" as "[ ]". It can therefore not be shown as
            // a key itself.
            const auto bar_sep = keys.find('|');
            if (!shown.empty()) shown += ' ';
            shown += bar_keys(keys.substr(0, bar_sep));
            keys = bar_sep == std::string_view::npos ? std::string_view() : keys.substr(bar_sep + 1);
        }
        out.push_back({std::move(shown), row.label});
    }
    return out;
}

}  // namespace app::keys
