/*
 * Builds the data the view tests start from: an application on an in-memory store with a fixed
 * clock and zone, plus threads and labels with their remaining fields filled in.
 */
#include "ui/support/views.h"

#include "core/calendar.h"

namespace view_test {

app::App make_app() {
    auto store = store::Store::open_in_memory();
    EXPECT_TRUE(store.has_value());
    app::App a(std::move(*store));
    // With clock and zone both pinned, local time reads 11:00 on every run, whatever the machine
    // is set to.
    a.settings.clock = [] { return kNow; };
    a.settings.zone = kZone;
    a.status = "Inbox";
    return a;
}

Thread thread(std::string id, std::string subject, std::vector<Address> participants, bool unread, bool starred,
              std::int64_t date, std::string account) {
    Thread t;
    t.account_id = core::types::AccountId(std::move(account));
    t.id = core::types::ThreadId(std::move(id));
    t.subject = std::move(subject);
    // Reads t.subject because the parameter has already been moved from.
    t.snippet = "snippet of " + t.subject;
    t.participants = std::move(participants);
    t.message_count = 1;
    t.last_message_date = date;
    t.unread = unread;
    t.starred = starred;
    return t;
}

Label label(std::string id, std::string name, LabelKind kind) {
    return Label{core::types::LabelId(std::move(id)), std::move(name), kind};
}

std::vector<Label> standard_labels() {
    return {label("INBOX", "Inbox"),   label("STARRED", "Starred"), label("SENT", "Sent"),
            label("DRAFT", "Drafts"),  label("SPAM", "Spam"),       label("TRASH", "Trash"),
            label("Label_7", "Receipts", LabelKind::User)};
}

}  // namespace view_test
