// Compose, reply and forward: the three starters fill the form and its editor; the
// form becomes the outgoing message when it is submitted.

#include "app/compose.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include <date/tz.h>
#include <fmt/format.h>

#include "app/kept_form.h"
#include "app/state.h"
#include "core/calendar.h"
#include "core/html.h"
#include "core/text.h"
#include "kit/operation.h"
#include "provider/gmail/parse.h"

namespace app {

namespace {

using MailMessage = core::types::Message;
using core::types::Thread;

// A text that came with the mail, as the views show it.
std::string from_mail(std::string_view text) { return core::html::as_shown(text); }

using core::text::ascii_istarts_with;
using core::text::ascii_lower;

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
std::string written_date(std::int64_t utc, const date::time_zone* local) {
    const auto wall = core::calendar::wall_time(local, utc);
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
    std::vector<Recipient> out;
    for (auto& r : provider::gmail::parse::parse_typed_recipients(header_text(text)))
        out.push_back(Recipient{std::move(r.text), r.valid});
    return out;
}

std::string quote_body(const std::optional<MailMessage>& message, const date::time_zone* local) {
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
    return fmt::format("\n\nOn {}, {} wrote:\n{}", written_date(m.date, local), sender, join(lines, "\n"));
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
    for (const auto& id : references) d.references.push_back(header_text(id));
    return d;
}

namespace {

// What the form opened with is kept at once (a reply's quote, a message that could not
// be queued); a new empty form forgets the one kept.
Task and_kept(const App& app, Task focus) {
    std::vector<Task> tasks;
    tasks.push_back(std::move(focus));
    tasks.push_back(keep_form(app));
    return Task::batch(std::move(tasks));
}

}  // namespace

Task App::start_compose() {
    compose = ComposeState{};
    if (account_scope.one)
        compose.from = account_scope.one;
    else
        compose.from = active_account;
    compose_body = kit::editor::Content();
    open_overlay(ViewKind::Compose);
    return and_kept(*this, kit::focus<Message>(compose_to_input_id));
}

namespace {

// Whom a reply goes to. The sender of the last message, or, when the user wrote it,
// its To: the other party. A reply to all adds the message's other To and Cc addresses
// to Cc, leaving out the user's own address and any address already named, so each
// address appears once.
std::pair<std::vector<std::string>, std::vector<std::string>> reply_addresses(
    const std::optional<core::types::Message>& m, const std::string& own, bool all) {
    std::vector<std::string> to, cc;
    if (!m) return {to, cc};
    std::set<std::string> named{ascii_lower(own)};
    const auto add = [&](std::vector<std::string>& list, const std::string& email) {
        if (named.insert(ascii_lower(email)).second) list.push_back(from_mail(email));
    };
    const bool mine = ascii_lower(m->from.email) == ascii_lower(own);
    if (mine) {
        for (const auto& a : m->to) add(to, a.email);
    } else {
        add(to, m->from.email);
    }
    if (all) {
        for (const auto* list : {&m->to, &m->cc})
            for (const auto& a : *list) add(cc, a.email);
    }
    // A message the user sent only to themselves is answered to themselves.
    if (to.empty() && mine) to.push_back(from_mail(own));
    return {to, cc};
}

}  // namespace

Task App::start_reply(bool all) {
    const auto thread = source_thread(*this);
    if (!thread) return Task::none();
    const auto m = last_message(*thread);

    std::string own = thread->account_id.str();
    for (const auto& a : accounts)
        if (a.id == thread->account_id) own = a.email;
    const auto [to, cc] = reply_addresses(m, own, all);
    const std::string subject = from_mail(thread->subject);

    compose = ComposeState{};
    compose.from = thread->account_id;
    compose.to = join(to, ", ");
    compose.cc = join(cc, ", ");
    compose.subject = ascii_istarts_with(subject, "Re:") ? subject : fmt::format("Re: {}", subject);
    compose.thread_id = thread->id;
    if (m && m->rfc822_message_id) compose.in_reply_to = *m->rfc822_message_id;
    if (m) compose.references = core::draft::reply_references(*m);
    compose.actioned_thread = thread->id;
    compose.actioned_account = thread->account_id;
    compose_body = quoted_content(quote_body(m, settings.local_tz()));
    view_kind = ViewKind::Compose;
    // The address is filled in: the cursor goes to the text.
    return and_kept(*this, kit::focus<Message>(compose_body_id));
}

Task App::start_forward() {
    const auto thread = source_thread(*this);
    if (!thread) return Task::none();
    const std::string subject = from_mail(thread->subject);
    compose = ComposeState{};
    compose.from = thread->account_id;
    compose.subject = ascii_istarts_with(subject, "Fwd:") ? subject : fmt::format("Fwd: {}", subject);
    compose.actioned_thread = thread->id;
    compose.actioned_account = thread->account_id;
    compose_body = quoted_content(quote_body(last_message(*thread), settings.local_tz()));
    view_kind = ViewKind::Compose;
    return and_kept(*this, kit::focus<Message>(compose_to_input_id));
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
    compose.references = draft.references;
    if (actioned) {
        compose.actioned_account = actioned->first;
        compose.actioned_thread = actioned->second;
    }
    compose_body = kit::editor::Content(draft.body);
    open_overlay(ViewKind::Compose);
    return and_kept(*this, kit::focus<Message>(compose_body_id));
}

}  // namespace app
