// Update arms of the compose form: its fields as typed, sending it to the outbox and discarding it.

#include <algorithm>

#include <fmt/format.h>

#include "app/arms.h"
#include "app/compose.h"
#include "app/kept_form.h"

namespace app::arms {

namespace {

void empty_form(App& app) {
    app.compose = ComposeState{};
    app.compose_body = kit::editor::Content();
    if (app.view_kind == ViewKind::Compose) app.close_overlay();
}

// Why the form can't go as it stands: an entry of To or Cc that is not an address, or
// no recipient at all.
std::optional<std::string> refusal(const ComposeState& form) {
    bool any = false;
    for (const std::string* list : {&form.to, &form.cc}) {
        for (const auto& r : parse_recipients(*list)) {
            if (!r.valid) return fmt::format("Not an email address: {}", r.text);
            any = true;
        }
    }
    if (!any) return "Add a recipient to send";
    return std::nullopt;
}

// The account that sends: the form's, else the active one; only one with a provider.
std::optional<AccountId> sending_account(const App& app) {
    const std::optional<AccountId> account = app.compose.from ? app.compose.from : app.active_account;
    if (!account) return std::nullopt;
    const auto it = app.mail_providers.find(*account);
    if (it == app.mail_providers.end() || !it->second) return std::nullopt;
    return account;
}

}  // namespace

Task on(App& app, m::ComposeToChanged c) {
    app.compose.to = std::move(c.text);
    return keep_form(app);
}

Task on(App& app, m::ComposeCcChanged c) {
    app.compose.cc = std::move(c.text);
    return keep_form(app);
}

Task on(App& app, m::ComposeSubjectChanged c) {
    app.compose.subject = std::move(c.text);
    return keep_form(app);
}

Task on(App& app, m::ComposeBodyEdited e) {
    const bool edit = kit::editor::is_edit(e.action);
    app.compose_body.perform(e.action);
    return edit ? keep_form(app) : Task::none();
}

Task on(App& app, m::ComposeFromChanged f) {
    app.compose.from = AccountId(std::move(f.account_id));
    return keep_form(app);
}

// The form stays open, with its text, until the message is safely on its way: a
// refused recipient or a missing account leaves it as it is.
Task on(App& app, m::ComposeSubmitted) {
    if (auto why = refusal(app.compose)) {
        app.status = std::move(*why);
        return Task::none();
    }
    const auto account = sending_account(app);
    if (!account) {
        app.status = "Nothing was sent: no account is connected";
        return Task::none();
    }
    core::draft::Draft draft = app.compose.to_draft();
    draft.body = app.compose_body.text();
    // The answered thread leaves the inbox once the message has gone out, not before:
    // a message the server refuses leaves it where it was.
    std::optional<std::pair<AccountId, ThreadId>> actioned;
    if (app.compose.actioned_thread)
        actioned.emplace(app.compose.actioned_account.value_or(*account), *app.compose.actioned_thread);
    empty_form(app);
    app.status = "Queued to send";
    // The message is safe in the outbox: the form kept goes, in the same order of writes.
    Task forget = keep_form(app);

    const std::string placeholder_id = app.local_ids.next("outbox", app.settings.now_ms());
    core::types::Thread placeholder = App::outbox_placeholder(app.accounts, *account, placeholder_id, draft, app.now());
    std::vector<Task> tasks;
    tasks.push_back(app.queue_send(*account, std::move(placeholder), std::move(draft), std::move(actioned)));
    tasks.push_back(std::move(forget));
    tasks.push_back(app.reload_threads());
    return Task::batch(std::move(tasks));
}

Task on(App& app, m::ComposeSent s) {
    app.status = s.result ? std::string("Sent") : fmt::format("Send failed: {}", s.result.error().display());
    return Task::none();
}

Task on(App& app, m::ComposeDiscarded) {
    empty_form(app);
    return keep_form(app);
}

}  // namespace app::arms
