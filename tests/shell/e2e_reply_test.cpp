// A reply end to end, with keys on the running program's window: the user opens a
// stored message, presses the reply key, writes a line and sends it. The message waits
// under Outbox while the SMTP server cuts the first attempt after its data; the next
// drain delivers it once, with the envelope and threading headers of the original, and
// only then does the answered thread leave the inbox on the IMAP server.

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "shell/support/mail_servers.h"

namespace {

using core::types::Thread;
using core::types::ThreadId;
using imap_test::make_message;

bool in_inbox(const std::optional<imap_test::MailMessage>& m) {
    return m && std::find(m->labels.begin(), m->labels.end(), "\\Inbox") != m->labels.end();
}

bool shows(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The header block of a message as sent, each line without its line end.
std::vector<std::string> header_lines(const std::string& data) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < data.size()) {
        const auto end = data.find("\r\n", at);
        if (end == std::string::npos || end == at) break;
        out.push_back(data.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

std::string body_of(const std::string& data) {
    const auto at = data.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : data.substr(at + 4);
}

struct ReplyEndToEnd : shell_test::LiveMail {
    // The first message's connection is cut right after its data, with no reply.
    ReplyEndToEnd() : LiveMail(options()) {}
    static test_support::smtp::Server::Options options() {
        test_support::smtp::Server::Options o{shell_test::kEmail, "ya29.token"};
        o.drop_after_data = 1;
        return o;
    }
};

TEST_F(ReplyEndToEnd, AReplyFromTheReaderIsSentOnceAndOnlyThenArchivesItsThread) {
    box->add(make_message(1, 10, "Lunch", "Ann <ann@example.com>", {"\\Inbox"}));
    box->add(make_message(3, 20, "Report", "Cat <cat@example.com>", {"\\Inbox", "Work"}, true,
                          "The figures are in.\r\n"));
    start();
    app::App& a = app();

    open("20", 1);

    // The reply key opens the form addressed to the sender, with the cursor in the text.
    key('r');
    ASSERT_TRUE(wait([&] { return a.view_kind == app::ViewKind::Compose; }));
    EXPECT_EQ(a.compose.to, "cat@example.com");
    EXPECT_EQ(a.compose.subject, "Re: Report");
    type("Thanks looks good");
    enter();
    type("Cat");
    ASSERT_TRUE(wait([&] { return a.compose_body.text().starts_with("Thanks looks good\nCat"); }))
        << a.compose_body.text();

    // Ctrl+Enter sends: the form closes and the message is queued.
    const auto drained = received("OutboxDrained");
    enter(Qt::ControlModifier);
    ASSERT_TRUE(wait([&] { return a.status == "Queued to send"; })) << a.status;
    EXPECT_NE(a.view_kind, app::ViewKind::Compose);

    // The first attempt is cut after its data: nothing delivered, the placeholder waits
    // under Outbox, and the answered thread is still in the inbox on the server.
    ASSERT_TRUE(wait([&] { return received("OutboxDrained") > drained && !a.runs.draining(); }));
    EXPECT_FALSE(a.online);
    EXPECT_TRUE(smtp.messages().empty());
    ASSERT_EQ(smtp.connections(), 1);
    const auto placeholders = stored("OUTBOX");
    ASSERT_EQ(placeholders.size(), 1u);
    EXPECT_EQ(placeholders[0].subject, "Re: Report");
    EXPECT_EQ(placeholders[0].snippet, "Thanks looks good");
    ASSERT_EQ(outbox().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<store::outbox::Send>(outbox()[0].op));
    EXPECT_TRUE(in_inbox(box->find(3)));
    EXPECT_TRUE(imap_commands("UID STORE").empty());
    const auto inbox = stored("INBOX");
    EXPECT_TRUE(std::any_of(inbox.begin(), inbox.end(), [](const Thread& t) { return t.id == ThreadId("20"); }));

    // Ctrl+K, "outbox", Enter: the list of the outbox shows it.
    key('k', Qt::ControlModifier);
    ASSERT_TRUE(wait([&] { return a.view_kind == app::ViewKind::Palette; }));
    type("outbox");
    ASSERT_TRUE(wait([&] { return a.palette_query == "outbox"; }));
    enter();
    ASSERT_TRUE(wait([&] {
        return a.current_label == core::types::LabelId("OUTBOX") && a.threads.size() == 1 &&
               a.threads[0].id == placeholders[0].id;
    }));
    EXPECT_TRUE(shows(shown_texts(), "Re: Report"));

    // Past the back-off the next drain delivers it.
    advance(3);
    sync_now();
    ASSERT_TRUE(wait([&] { return smtp.messages().size() == 1 && !a.runs.draining(); }));
    const auto sent = smtp.messages()[0];
    EXPECT_EQ(sent.mail_from, shell_test::kEmail);
    EXPECT_EQ(sent.rcpt_to, std::vector<std::string>{"cat@example.com"});
    const auto headers = header_lines(sent.data);
    for (const char* line : {"From: me@example.com", "To: cat@example.com", "Subject: Re: Report",
                             "In-Reply-To: <3@example.com>", "References: <3@example.com>"})
        EXPECT_TRUE(shows(headers, line)) << line << " in " << ::testing::PrintToString(headers);
    const auto body = body_of(sent.data);
    EXPECT_TRUE(body.starts_with("Thanks looks good\r\nCat\r\n")) << body;
    EXPECT_NE(body.find("> The figures are in."), std::string::npos) << body;

    // The placeholder is gone, from the store and from the list shown.
    EXPECT_TRUE(stored("OUTBOX").empty());
    ASSERT_TRUE(wait([&] { return a.threads.empty(); }));
    EXPECT_FALSE(shows(shown_texts(), "Re: Report"));

    // Only now the answered thread leaves the inbox, here and on the server.
    ASSERT_TRUE(wait([&] { return !in_inbox(box->find(3)) && outbox().empty() && !a.runs.draining(); }));
    EXPECT_EQ(box->find(3)->labels, std::vector<std::string>{"Work"});
    EXPECT_TRUE(in_inbox(box->find(1)));
    sync_now();
    EXPECT_TRUE(a.online);
    ASSERT_EQ(stored("INBOX").size(), 1u);
    EXPECT_EQ(stored("INBOX")[0].id, ThreadId("10"));
    EXPECT_EQ(smtp.messages().size(), 1u);
}

}  // namespace
