// Compose, reply and forward: the three starters fill the form and its editor; the
// form becomes the outgoing message when it is submitted.

#include "app/compose.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include <date/tz.h>
#include <fmt/format.h>
#include <gmime/gmime.h>

#include "app/state.h"
#include "core/calendar.h"
#include "core/html.h"
#include "core/text.h"
#include "kit/operation.h"

namespace app {

namespace {

using MailMessage = core::types::Message;
using core::types::Thread;

// A text that came with the mail, as the views show it.
std::string from_mail(std::string_view text) { return core::html::as_shown(text); }

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) { return lower(text).starts_with(prefix); }

// The thread a reply or forward answers: the open one, else the selected row.
std::optional<Thread> source_thread(const App& app) {
    if (app.reader_thread) return app.reader_thread;
    if (app.selection < app.threads.size()) return app.threads[app.selection];
    return std::nullopt;
}

std::optional<MailMessage> last_message(const Thread& t) {
    if (t.messages.empty()) return std::nullopt;
    return t.messages.back();
}

// "Tue, Mar 10, 2026 at 11:00" in the local zone.
std::string written_date(std::int64_t utc) {
    const auto wall = core::calendar::wall_time(core::calendar::local_time_zone(), utc);
    if (!wall) return "";
    return fmt::format("{}, {} {}, {} at {:02}:{:02}", core::calendar::weekday_abbrev(wall->weekday),
                       core::calendar::month_abbrev(wall->day.month()), static_cast<unsigned>(wall->day.day()),
                       static_cast<int>(wall->day.year()), wall->hour, wall->minute);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

// ---- address lists ------------------------------------------------------------------

void gmime_ready() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

struct ListDeleter {
    void operator()(InternetAddressList* l) const { g_object_unref(l); }
};
using ListPtr = std::unique_ptr<InternetAddressList, ListDeleter>;

// One entry of a list: its text, and for a group the text of its members.
struct Entry {
    std::string_view text;
    std::optional<std::string_view> members;
    std::string_view group_name;
    std::string_view after_group;  // what follows a group's ";" in the entry
};

// Splits at the commas that separate entries: not inside a quoted name, a comment, an
// angle-bracket address or a domain literal, nor between a group's ":" and ";".
std::vector<Entry> split_entries(std::string_view s, bool groups) {
    std::vector<Entry> out;
    std::size_t start = 0;
    bool quoted = false, angle = false, literal = false;
    int comment = 0;
    std::optional<std::size_t> colon, semicolon;
    auto flush = [&](std::size_t end) {
        const std::string_view piece = s.substr(start, end - start);
        if (colon) {
            const std::size_t members_end = semicolon ? *semicolon : end;
            const std::string_view after = semicolon ? s.substr(*semicolon + 1, end - *semicolon - 1) : "";
            out.push_back(Entry{piece, s.substr(*colon, members_end - *colon), s.substr(start, *colon - 1 - start), after});
        } else if (!core::text::trim(piece).empty()) {
            out.push_back(Entry{piece, std::nullopt, {}, {}});
        }
        start = end + 1;
        colon.reset();
        semicolon.reset();
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quoted || comment > 0) {
            if (c == '\\')
                ++i;
            else if (quoted && c == '"')
                quoted = false;
            else if (!quoted && c == '(')
                ++comment;
            else if (!quoted && c == ')')
                --comment;
            continue;
        }
        if (literal) {
            if (c == ']') literal = false;
            continue;
        }
        switch (c) {
            case '"': quoted = true; break;
            case '(': comment = 1; break;
            case '[': literal = true; break;
            case '<': angle = true; break;
            case '>': angle = false; break;
            case ':':
                if (groups && !angle && !colon) colon = i + 1;
                break;
            case ';':
                if (colon && !angle && !semicolon) semicolon = i;
                break;
            case ',':
                if (!angle && (!colon || semicolon)) flush(i);
                break;
            default: break;
        }
    }
    flush(s.size());
    return out;
}

bool is_address(std::string_view a) {
    const auto at = a.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == a.size()) return false;
    return std::none_of(a.begin(), a.end(), [](unsigned char c) { return std::isspace(c) || c < 0x20; });
}

// One mailbox as GMime reads it; an entry that is not exactly one address is invalid.
Recipient parse_mailbox(std::string_view entry) {
    const std::string typed(core::text::trim(entry));
    Recipient out{typed, false};
    ListPtr list(internet_address_list_parse(nullptr, typed.c_str()));
    if (!list || internet_address_list_length(list.get()) != 1) return out;
    InternetAddress* ia = internet_address_list_get_address(list.get(), 0);
    if (!INTERNET_ADDRESS_IS_MAILBOX(ia)) return out;
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
    if (!addr || !is_address(addr)) return out;
    const char* name = internet_address_get_name(ia);
    if (!name || !*name) return Recipient{addr, true};
    std::unique_ptr<char, decltype(&g_free)> text(internet_address_to_string(ia, nullptr, FALSE), &g_free);
    return Recipient{text ? std::string(text.get()) : std::string(addr), true};
}

// The editor's text with the caret at its top, on the empty lines above the quote: what
// the user types goes there, not into the last quoted line.
kit::editor::Content quoted_content(const std::string& text) {
    kit::editor::Content content(text);
    content.perform(kit::editor::Move{kit::editor::Motion::DocumentStart});
    return content;
}

}  // namespace

std::string header_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    return out;
}

std::vector<Recipient> parse_recipients(std::string_view text) {
    gmime_ready();
    const std::string clean = header_text(text);
    std::vector<Recipient> out;
    for (const Entry& e : split_entries(clean, true)) {
        if (!e.members) {
            out.push_back(parse_mailbox(e.text));
            continue;
        }
        // A group's name is a phrase: one holding an address is an address gone wrong
        // ("a@b.orgBcc: c@d.org"), not a group.
        const std::string_view name = core::text::trim(e.group_name);
        if (name.empty() || name.find_first_of("@<>") != std::string_view::npos) {
            out.push_back(Recipient{std::string(core::text::trim(e.text)), false});
            continue;
        }
        for (const Entry& member : split_entries(*e.members, false)) out.push_back(parse_mailbox(member.text));
        if (!core::text::trim(e.after_group).empty())
            out.push_back(Recipient{std::string(core::text::trim(e.after_group)), false});
    }
    return out;
}

std::string quote_body(const std::optional<MailMessage>& message) {
    if (!message) return {};
    const MailMessage& m = *message;
    const std::string text = from_mail(m.body_text ? *m.body_text : m.snippet);
    std::vector<std::string> lines;
    std::string_view rest = text;
    while (true) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(fmt::format("> {}", line));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    const std::string sender = from_mail(m.from.name && !m.from.name->empty() ? *m.from.name : m.from.email);
    return fmt::format("\n\nOn {}, {} wrote:\n{}", written_date(m.date), sender, join(lines, "\n"));
}

core::draft::Draft ComposeState::to_draft() const {
    auto texts = [](const std::string& list) {
        std::vector<std::string> out;
        for (auto& r : parse_recipients(list)) out.push_back(std::move(r.text));
        return out;
    };
    core::draft::Draft d;
    d.to = texts(to);
    d.cc = texts(cc);
    d.subject = header_text(subject);
    d.body = body;
    d.thread_id = thread_id;
    if (in_reply_to) d.in_reply_to = header_text(*in_reply_to);
    return d;
}

Task App::start_compose() {
    compose = ComposeState{};
    if (account_scope.one)
        compose.from = account_scope.one;
    else
        compose.from = active_account;
    compose_body = kit::editor::Content();
    open_overlay(ViewKind::Compose);
    return kit::focus<Message>(compose_to_input_id);
}

Task App::start_reply(bool all) {
    const auto thread = source_thread(*this);
    if (!thread) return Task::none();
    const auto m = last_message(*thread);

    // The account's own address is left out of a reply to all.
    std::string own = thread->account_id.str();
    for (const auto& a : accounts)
        if (a.id == thread->account_id) own = a.email;
    std::vector<std::string> cc;
    if (all && m) {
        for (const auto* list : {&m->to, &m->cc})
            for (const auto& a : *list)
                if (lower(a.email) != lower(own)) cc.push_back(from_mail(a.email));
    }
    const std::string subject = from_mail(thread->subject);

    compose = ComposeState{};
    compose.from = thread->account_id;
    compose.to = m ? from_mail(m->from.email) : std::string();
    compose.cc = join(cc, ", ");
    compose.subject = starts_with_ci(subject, "re:") ? subject : fmt::format("Re: {}", subject);
    compose.thread_id = thread->id;
    if (m && m->rfc822_message_id) compose.in_reply_to = *m->rfc822_message_id;
    compose.actioned_thread = thread->id;
    compose.actioned_account = thread->account_id;
    compose_body = quoted_content(quote_body(m));
    view_kind = ViewKind::Compose;
    // The address is filled in: the cursor goes to the text.
    return kit::focus<Message>(compose_body_id);
}

Task App::start_forward() {
    const auto thread = source_thread(*this);
    if (!thread) return Task::none();
    const std::string subject = from_mail(thread->subject);
    compose = ComposeState{};
    compose.from = thread->account_id;
    compose.subject = starts_with_ci(subject, "fwd:") ? subject : fmt::format("Fwd: {}", subject);
    compose.actioned_thread = thread->id;
    compose.actioned_account = thread->account_id;
    compose_body = quoted_content(quote_body(last_message(*thread)));
    view_kind = ViewKind::Compose;
    return kit::focus<Message>(compose_to_input_id);
}

Task App::messages_sent(const std::vector<message::OutboxSent>& sent) {
    std::vector<Task> tasks;
    for (const auto& s : sent)
        if (s.actioned) tasks.push_back(mark_actioned(s.actioned->first, s.actioned->second));
    return Task::batch(std::move(tasks));
}

Task App::reopen_compose(const AccountId& account, const core::draft::Draft& draft,
                         const std::optional<std::pair<AccountId, ThreadId>>& actioned) {
    compose = ComposeState{};
    compose.from = account;
    compose.to = join(draft.to, ", ");
    compose.cc = join(draft.cc, ", ");
    compose.subject = draft.subject;
    compose.thread_id = draft.thread_id;
    compose.in_reply_to = draft.in_reply_to;
    if (actioned) {
        compose.actioned_account = actioned->first;
        compose.actioned_thread = actioned->second;
    }
    compose_body = kit::editor::Content(draft.body);
    open_overlay(ViewKind::Compose);
    return kit::focus<Message>(compose_body_id);
}

}  // namespace app
