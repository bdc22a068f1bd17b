// Archive and undo end to end, with keys on the running program's window: the user
// opens a thread and archives it, then takes it back while the IMAP server hangs on
// the archive; the server comes back but drops the connection on the next attempt.
// When the outbox has been worked off, the server's mailbox holds the thread in the
// inbox again, where the user put it, and the list shows it once.

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "platform/names.h"
#include "shell/support/mail_servers.h"

namespace {

using core::types::LabelId;
using core::types::Thread;
using core::types::ThreadId;
using imap_test::After;
using imap_test::make_message;

bool listed(const app::Rows& threads, const char* id) {
    return std::any_of(threads.begin(), threads.end(), [&](const Thread& t) { return t.id == ThreadId(id); });
}

std::size_t times_listed(const app::Rows& threads, const char* id) {
    return static_cast<std::size_t>(
        std::count_if(threads.begin(), threads.end(), [&](const Thread& t) { return t.id == ThreadId(id); }));
}

bool in_inbox(const std::optional<imap_test::MailMessage>& m) {
    return m && std::find(m->labels.begin(), m->labels.end(), "\\Inbox") != m->labels.end();
}

struct Change {
    std::vector<std::string> add, remove;
    bool operator==(const Change&) const = default;
};

std::vector<Change> queued_changes(const std::vector<store::outbox::OutboxEntry>& rows) {
    std::vector<Change> out;
    for (const auto& row : rows) {
        const auto* ml = std::get_if<store::outbox::ModifyLabels>(&row.op);
        if (!ml) continue;
        Change c;
        for (const auto& l : ml->add) c.add.push_back(l.str());
        for (const auto& l : ml->remove) c.remove.push_back(l.str());
        out.push_back(c);
    }
    return out;
}

using TriageEndToEnd = shell_test::LiveMail;

TEST_F(TriageEndToEnd, UndoWhileTheServerHangsEndsBackInTheInboxOnTheServer) {
    box->add(make_message(1, 10, "Lunch", "Ann <ann@example.com>", {"\\Inbox"}));
    box->add(make_message(2, 10, "Re: Lunch", "Bob <bob@example.com>", {"\\Inbox"}));
    box->add(make_message(3, 20, "Report", "Cat <cat@example.com>", {"\\Inbox"}));
    start();
    app::App& a = app();
    ASSERT_EQ(a.threads.size(), 2u);

    open("10", 2);

    // The server takes the archive and never answers.
    box->fail_next("UID STORE", {"", After::Stall});
    const auto drained = received("OutboxDrained");
    key('e');
    ASSERT_TRUE(wait([&] { return !listed(a.threads.rows(), "10"); }));
    EXPECT_EQ(a.status, platform::names::local("Archived — Undo (⌘Z)"));
    ASSERT_TRUE(wait([&] { return !imap_commands("UID STORE").empty(); }));
    EXPECT_TRUE(a.runs.draining());

    // Undo while the drain still waits on the server: the thread is listed again and
    // its inverse queued behind the archive.
    key('z', Qt::ControlModifier);
    ASSERT_TRUE(wait([&] { return a.status == "Undid: Archived" && listed(a.threads.rows(), "10"); }));
    ASSERT_TRUE(wait([&] { return outbox().size() == 2; }));
    EXPECT_EQ(queued_changes(outbox()), (std::vector<Change>{{{}, {"INBOX"}}, {{"INBOX"}, {}}}));
    EXPECT_TRUE(listed(stored("INBOX"), "10"));

    // The hung command times out: the archive waits 2 s, the program shows offline.
    ASSERT_TRUE(wait([&] { return received("OutboxDrained") == drained + 1 && !a.runs.draining(); }));
    EXPECT_FALSE(a.online);
    EXPECT_EQ(a.queued_count, 2u);
    EXPECT_EQ(outbox().at(0).attempts, 1);
    EXPECT_TRUE(in_inbox(box->find(1)));
    EXPECT_TRUE(in_inbox(box->find(2)));

    // Before the back-off is over nothing goes out: the inverse, though due, does not
    // overtake the archive.
    const auto stores_before = imap_commands("UID STORE").size();
    advance(1);
    sync_now();
    EXPECT_EQ(imap_commands("UID STORE").size(), stores_before);
    EXPECT_EQ(outbox().size(), 2u);

    // Past it the server is back, but drops the connection on the archive.
    box->fail_next("UID STORE", {"", After::Close});
    advance(2);
    sync_now();
    EXPECT_EQ(imap_commands("UID STORE").size(), stores_before + 1);
    EXPECT_FALSE(a.online);
    ASSERT_EQ(outbox().size(), 2u);
    EXPECT_EQ(outbox().at(0).attempts, 2);
    EXPECT_TRUE(in_inbox(box->find(1)));

    // Past the next back-off (4 s) both changes go out in the order they were made,
    // and the sync after it reads the mailbox as the user left it.
    advance(5);
    sync_now();
    sync_now();
    EXPECT_TRUE(a.online);
    EXPECT_TRUE(outbox().empty());
    EXPECT_EQ(a.queued_count, 0u);
    EXPECT_EQ(imap_commands("UID STORE"), (std::vector<std::string>{
                                              "UID STORE 1,2 -X-GM-LABELS (\\Inbox)",
                                              "UID STORE 1,2 -X-GM-LABELS (\\Inbox)",
                                              "UID STORE 1,2 -X-GM-LABELS (\\Inbox)",
                                              "UID STORE 1,2 +X-GM-LABELS (\\Inbox)",
                                          }));
    EXPECT_TRUE(in_inbox(box->find(1)));
    EXPECT_TRUE(in_inbox(box->find(2)));
    EXPECT_TRUE(in_inbox(box->find(3)));

    // Listed once, here and in the store; back in the list view the window shows one
    // row for it.
    EXPECT_EQ(times_listed(a.threads.rows(), "10"), 1u);
    EXPECT_EQ(a.threads.size(), 2u);
    EXPECT_EQ(times_listed(stored("INBOX"), "10"), 1u);
    escape();
    ASSERT_TRUE(wait([&] { return a.view_kind == app::ViewKind::Inbox && !a.reader_thread; }));
    const auto texts = shown_texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Lunch"), 1) << ::testing::PrintToString(texts);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Report"), 1) << ::testing::PrintToString(texts);
}

}  // namespace
