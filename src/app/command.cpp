/*
 * Turns action kinds into the text shown for them and searches the palette. Two constant tables
 * hold the data: one of names, indexed by an action's ordinal, and one of palette rows in display
 * order. Building the catalogue joins each row with its key hint, which is computed from the key
 * bindings on first use and then kept. The filter normalises the query, builds the catalogue and
 * keeps the rows whose text contains the query as a subsequence. Commands carry views into the
 * static tables and hints, so they can be copied freely and stay valid.
 */
#include "app/command.h"

#include <array>
#include <cctype>

#include "core/text.h"
#include "app/keys.h"

namespace app::command {

namespace {

// Must follow the declared order of the enum, because the ordinal is the index. The compiler
// rejects too many entries, but a missing one only leaves an empty name at the end and shifts
// those after the gap, so a new kind needs its name at the same position and a larger `kCount`.
constexpr std::array<std::string_view, Action::kCount> kNames{
    "MoveDown",  "MoveUp",      "SelectFirst", "SelectLast", "Open",        "Back",      "Next",
    "Previous",  "Archive",     "Trash",       "Star",       "MarkUnread",  "MarkRead",  "Remind",
    "RemindChoice", "Dismiss",  "Mute",        "Unsupported", "BlockSender", "GoInbox",  "GoStarred",
    "GoSent",    "GoDrafts",    "GoArchive",   "GoTrash",    "GoSpam",      "GoOutbox",  "LabelPicker",
    "Compose",   "Reply",       "ReplyAll",    "Forward",    "Send",        "Calendar",  "NewEvent",
    "EditEvent", "DeleteEvent", "CalToday",    "CalPrev",    "CalNext",     "CalMonth",  "CalWeek",
    "CalDay",    "Todos",       "NewTodo",     "ToggleTodo", "MakeTodo",    "Search",    "OpenPalette",
    "Help",      "Blocklist",   "Accounts",    "Settings",   "AddAccount",  "Undo",      "Sync",
    "Escape",    "Nothing",     "Char",
};

// The views refer to string literals, so commands built from a row never dangle.
struct Row {
    Action::Kind action;
    std::string_view id, title, keywords;
};

// The palette, in the order it shows its rows.
constexpr std::array<Row, 37> kCatalog{{
    {Action::Compose, "compose", "Compose new message", "new write"},
    {Action::Reply, "reply", "Reply", "respond"},
    {Action::ReplyAll, "reply_all", "Reply all", "respond everyone"},
    {Action::Forward, "forward", "Forward", "fwd"},
    {Action::Archive, "archive", "Archive", "done remove"},
    {Action::Trash, "trash", "Trash", "delete"},
    {Action::BlockSender, "block_sender", "Block sender", "block spam ignore mute"},
    {Action::Blocklist, "blocklist", "Blocked senders", "block manage unblock list"},
    {Action::Star, "star", "Star / unstar", "flag"},
    {Action::MarkUnread, "mark_unread", "Mark as unread", ""},
    {Action::MarkRead, "mark_read", "Mark as read", ""},
    {Action::Remind, "remind", "Remind me later", "snooze later remind sleep"},
    {Action::Dismiss, "dismiss", "Dismiss", "hide done clear actioned"},
    {Action::Mute, "mute", "Mute thread", "ignore"},
    {Action::GoInbox, "go_inbox", "Go to Inbox", ""},
    {Action::GoStarred, "go_starred", "Go to Starred", "flagged"},
    {Action::GoSent, "go_sent", "Go to Sent", ""},
    {Action::GoDrafts, "go_drafts", "Go to Drafts", ""},
    {Action::GoArchive, "go_archive", "Go to All Mail", "archive"},
    {Action::GoTrash, "go_trash", "Go to Trash", ""},
    {Action::GoOutbox, "go_outbox", "Go to Outbox", "sent pending queued"},
    {Action::Calendar, "calendar", "Go to Calendar", "calendar events schedule agenda"},
    {Action::NewEvent, "new_event", "New event", "calendar event create add meeting"},
    {Action::CalToday, "cal_today", "Calendar: Today", "calendar jump today now"},
    {Action::CalMonth, "cal_month", "Calendar: Month view", "calendar month grid"},
    {Action::CalWeek, "cal_week", "Calendar: Week view", "calendar week"},
    {Action::CalDay, "cal_day", "Calendar: Day view", "calendar day"},
    {Action::Todos, "todos", "Go to To Do", "todo task list reminders"},
    {Action::MakeTodo, "make_todo", "Make to-do from thread", "todo task ai extract action"},
    {Action::NewTodo, "new_todo", "New to-do", "todo task add create"},
    {Action::Accounts, "accounts", "Manage accounts", "account switch add remove sign out login multi"},
    {Action::AddAccount, "add_account", "Add account", "account connect login new sign in"},
    {Action::Settings, "settings", "Settings",
     "settings preferences options ai model llm local download manage config"},
    {Action::Sync, "sync", "Sync now", "refresh reload fetch update check mail"},
    {Action::Search, "search", "Search mail", "find"},
    {Action::Help, "help", "Keyboard shortcuts", "help cheatsheet"},
    {Action::Undo, "undo", "Undo last action", ""},
}};

// Decodes one UTF-8 scalar at `i` and moves past it.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    // The caller must make sure that `i` is inside the string. Stepping by the decoded length
    // keeps multi-byte characters whole, so a match cannot begin in the middle of one.
    const core::text::Utf8Char c = core::text::decode_utf8(s, i);
    i += c.len;
    return c.cp;
}

std::string trim_lower(std::string_view q) {
    return core::text::ascii_lower(core::text::trim(q));
}

}  // namespace

// The palette's hints come from the key bindings, worked out once.
std::string_view hint_of(Action::Kind k) {
    // Filled by the first call and never changed afterwards, so the returned views stay valid.
    // Initialisation of a local static is thread-safe, but bindings changed later would not show
    // up here.
    static const std::array<std::string, Action::kCount> hints = [] {
        std::array<std::string, Action::kCount> h;
        for (std::size_t i = 0; i < h.size(); ++i) h[i] = keys::hint(static_cast<Action::Kind>(i));
        return h;
    }();
    // The index is not checked, so the kind must be one of the declared ones.
    return hints[k];
}

// The bounds check covers a value cast from a number outside the enum, which gives "?".
std::string_view name(Action::Kind k) { return k < kNames.size() ? kNames[k] : "?"; }

std::vector<Command> catalog() {
    std::vector<Command> out;
    out.reserve(kCatalog.size());
    for (const auto& r : kCatalog) out.push_back({Action(r.action), r.id, r.title, r.keywords, hint_of(r.action)});
    return out;
}

// Greedy scan: each needle character takes its first match after the previous one, and the
// haystack position never goes back. "gin" matches "go to inbox" through the g, then the i and n
// of "inbox". Case counts here, so callers lower both sides first; an empty needle matches
// everything.
bool is_subsequence(std::string_view needle, std::string_view haystack) {
    std::size_t h = 0;
    for (std::size_t n = 0; n < needle.size();) {
        char32_t want = next_scalar(needle, n);
        // Spaces in the query need no counterpart, so "go sent" finds "go to sent".
        if (core::text::is_white_space(want)) continue;
        for (;;) {
            // The haystack ran out before this character was found, and later ones cannot help.
            if (h >= haystack.size()) return false;
            if (next_scalar(haystack, h) == want) break;
        }
    }
    return true;
}

std::vector<Command> filter(std::string_view query) {
    const std::string q = trim_lower(query);
    // Trimming comes first, so a query of spaces alone also lists the whole palette.
    if (q.empty()) return catalog();
    std::vector<Command> out;
    for (auto& c : catalog()) {
        // Title and keywords form one text, so a match may start in the title and end in a
        // keyword: "rpd" finds "reply respond". Rows are not ranked by how well they match.
        const std::string text = core::text::ascii_lower(std::string(c.title) + " " + std::string(c.keywords));
        if (is_subsequence(q, text)) out.push_back(c);
    }
    return out;
}

}  // namespace app::command
