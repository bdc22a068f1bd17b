#include "app/command.h"

#include <array>
#include <cctype>

#include "app/keys.h"

namespace app::command {

namespace {

constexpr std::array<std::string_view, Action::COUNT> NAMES{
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

struct Row {
    Action::Kind action;
    std::string_view id, title, keywords;
};

// The palette, in the order it shows its rows.
constexpr std::array<Row, 37> CATALOG{{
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

// Decodes one UTF-8 scalar at `i` and moves past it; a broken byte reads as itself.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
        auto cont = static_cast<unsigned char>(s[i + k]);
        if ((cont >> 6) != 2) {
            len = 1;
            c = b;
            break;
        }
        c = (c << 6) | (cont & 0x3f);
    }
    i += len;
    return c;
}

// The Unicode White_Space set.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

std::string trim_lower(std::string_view q) {
    std::size_t b = 0, e = q.size();
    while (b < e && std::isspace(static_cast<unsigned char>(q[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(q[e - 1]))) --e;
    std::string out(q.substr(b, e - b));
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// The palette's hints come from the key bindings, worked out once.
std::string_view hint_of(Action::Kind k) {
    static const std::array<std::string, Action::COUNT> hints = [] {
        std::array<std::string, Action::COUNT> h;
        for (std::size_t i = 0; i < h.size(); ++i) h[i] = keys::hint(static_cast<Action::Kind>(i));
        return h;
    }();
    return hints[k];
}

std::string_view name(Action::Kind k) { return k < NAMES.size() ? NAMES[k] : "?"; }

std::vector<Command> catalog() {
    std::vector<Command> out;
    out.reserve(CATALOG.size());
    for (const auto& r : CATALOG) out.push_back({Action(r.action), r.id, r.title, r.keywords, hint_of(r.action)});
    return out;
}

bool is_subsequence(std::string_view needle, std::string_view haystack) {
    std::size_t h = 0;
    for (std::size_t n = 0; n < needle.size();) {
        char32_t want = next_scalar(needle, n);
        if (is_white_space(want)) continue;
        for (;;) {
            if (h >= haystack.size()) return false;
            if (next_scalar(haystack, h) == want) break;
        }
    }
    return true;
}

std::vector<Command> filter(std::string_view query) {
    const std::string q = trim_lower(query);
    if (q.empty()) return catalog();
    std::vector<Command> out;
    for (auto& c : catalog()) {
        std::string text = std::string(c.title) + " " + std::string(c.keywords);
        for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (is_subsequence(q, text)) out.push_back(c);
    }
    return out;
}

}  // namespace app::command
