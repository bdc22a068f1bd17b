#pragma once
// Every user command is one Action: from the key map, a palette row, a view button or
// a menu item. The palette catalogue and its filter live here too.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app::command {

struct Action {
    // Declared order matters: it is the action's ordinal.
    enum Kind : std::uint8_t {
        MoveDown,
        MoveUp,
        SelectFirst,
        SelectLast,
        Open,
        Back,
        Next,
        Previous,
        Archive,
        Trash,
        Star,
        MarkUnread,
        MarkRead,
        Remind,
        RemindChoice,  // digit
        Dismiss,
        Mute,
        Unsupported,  // text
        BlockSender,
        GoInbox,
        GoStarred,
        GoSent,
        GoDrafts,
        GoArchive,
        GoTrash,
        GoSpam,
        GoOutbox,
        LabelPicker,
        Compose,
        Reply,
        ReplyAll,
        Forward,
        Send,
        Calendar,
        NewEvent,
        EditEvent,
        DeleteEvent,
        CalToday,
        CalPrev,
        CalNext,
        CalMonth,
        CalWeek,
        CalDay,
        Todos,
        NewTodo,
        ToggleTodo,
        MakeTodo,
        Search,
        OpenPalette,
        Help,
        Blocklist,
        Accounts,
        Settings,
        AddAccount,
        Undo,
        Sync,
        Escape,
        Nothing,
        Char,  // ch
    };
    static constexpr std::size_t kCount = 59;

    Kind kind = Nothing;
    std::uint8_t digit = 0;  // RemindChoice: 1 to 9
    std::string text;        // Unsupported
    char ch = 0;             // Char

    Action() = default;
    Action(Kind k) : kind(k) {}  // NOLINT: plain actions convert from their kind
    static Action remind_choice(std::uint8_t d) {
        Action a(RemindChoice);
        a.digit = d;
        return a;
    }
    static Action unsupported(std::string t) {
        Action a(Unsupported);
        a.text = std::move(t);
        return a;
    }
    static Action character(char c) {
        Action a(Char);
        a.ch = c;
        return a;
    }
    bool operator==(const Action&) const = default;
};

// The action's variant name, for logs and test output.
std::string_view name(Action::Kind k);

// One palette row.
struct Command {
    Action action;
    std::string_view id;
    std::string_view title;
    std::string_view keywords;  // space-separated, may be empty
    std::string_view hint;      // key hint at the right of the row, may be empty
    bool operator==(const Command&) const = default;
};

// The 37 commands in palette order.
std::vector<Command> catalog();
// The commands whose title and keywords hold the trimmed, lower-cased query as a
// subsequence, in catalogue order; all of them for a blank query.
std::vector<Command> filter(std::string_view query);
// Whether the needle's characters (white space skipped) occur in order in the haystack.
bool is_subsequence(std::string_view needle, std::string_view haystack);

}  // namespace app::command
