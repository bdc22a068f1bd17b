// Compose, reply and forward: what the starters put in the form, how the form's
// recipients become the outgoing message, and the ways a submit goes.

#include "app/compose.h"

#include <gtest/gtest.h>

#include <memory>
#include <variant>

#include "app/outbox.h"
#include "core/calendar.h"
#include "kit/testing.h"
#include "platform/runtime.h"
#include "store/outbox.h"
#include "support/app_fixture.h"
#include "support/fake_mail.h"

namespace {

using app::App;
using app::ViewKind;
using core::types::AccountId;
using core::types::Address;
using core::types::LabelId;
using core::types::Message;
using core::types::MessageId;
using core::types::Thread;
using core::types::ThreadId;
namespace m = app::message;

// The same text serves as the account id here and as the account's email in app_with_account, so
// one constant stands for the user both as sender and as the own address that reply all leaves
// out.
const AccountId kAccount{"me@example.com"};

// 2027-01-15 12:00:00 UTC.
constexpr std::int64_t kDate = 1'800'014'400;

// Builds the message that is answered or forwarded, with the fixed ids m2 and t1. An empty
// from_name gives an address with no name at all, not one with an empty name. A body of nullopt
// stands for a message without plain text, where only the snippet is left to quote. References and
// In-Reply-To stay unset, so a test that needs them fills them in itself.
Message mail(std::string from_name, std::string from, std::vector<Address> to, std::vector<Address> cc,
             std::optional<std::string> body, std::optional<std::string> message_id = "<m2@example.com>") {
    Message msg;
    msg.id = MessageId("m2");
    msg.thread_id = ThreadId("t1");
    msg.from = from_name.empty() ? Address{std::nullopt, from} : Address::with_name(from_name, from);
    msg.to = std::move(to);
    msg.cc = std::move(cc);
    msg.snippet = "the snippet";
    msg.body_text = std::move(body);
    msg.date = kDate;
    msg.rfc822_message_id = std::move(message_id);
    return msg;
}

// Each thread built here has the id t1 and sits in INBOX; only the subject and the messages
// differ. Without messages it is like a row of the list whose content has not been loaded,
// although message_count says 1.
Thread thread(std::string subject, std::vector<Message> messages = {}) {
    Thread t;
    t.account_id = kAccount;
    t.id = ThreadId("t1");
    t.subject = std::move(subject);
    t.snippet = "the snippet";
    t.participants = {Address::with_name("Ann", "ann@example.com")};
    t.message_count = 1;
    t.last_message_date = kDate;
    t.label_ids = {LabelId("INBOX")};
    t.messages = std::move(messages);
    return t;
}

// An app with one account, which is also the active one. The zone is set to UTC so that the time
// in the quote's head line does not depend on the machine. No mail provider is registered; the
// Submit fixture adds one.
App app_with_account() {
    App a = app_test::fresh_app();
    a.settings.zone = "UTC";
    core::types::Account acc;
    acc.id = kAccount;
    acc.email = "me@example.com";
    acc.display_name = "Me";
    a.accounts = {acc};
    a.active_account = kAccount;
    return a;
}

// Hands every message a task produces to update, and runs what update returns, until
// nothing runs any more.
std::vector<app::Message> settle(App& a, app::Task task) {
    return kit::testing::settle(
        a, [](App& s, app::Message msg) { return s.update(std::move(msg)); }, std::move(task));
}

// Supplies the zone for direct calls of quote_body. It has to be the same zone as in
// app_with_account, because FormCases compares the text in the form with what quote_body returns
// for this one. The aliases below give the two suites their own names on this one fixture.
class LocalZone : public ::testing::Test {
protected:
    const date::time_zone* utc = core::calendar::find_zone("UTC");
};

using QuoteBody = LocalZone;
using ReplyAndForward = LocalZone;

TEST_F(QuoteBody, Cases) {
    struct Case {
        const char* name;
        std::optional<Message> message;
        std::string expected;
    };
    // kDate as the quote's head line shows it in UTC: 1'800'014'400 is Friday noon. The two
    // leading line breaks leave room above the quote for the answer.
    const std::string head = "\n\nOn Fri, Jan 15, 2027 at 12:00, Ann wrote:\n";
    // A CRLF counts as one line break, and empty lines are quoted as well. "one\r\n\r\ntwo\n"
    // gives four quoted lines: "one", an empty one, "two", and another empty one for what follows
    // the last line break. Without a message there is no head line either, just an empty string.
    const std::vector<Case> cases{
        {"no message", std::nullopt, ""},
        {"crlf and empty lines", mail("Ann", "ann@example.com", {}, {}, "one\r\n\r\ntwo\n"),
         head + "> one\n> \n> two\n> "},
        {"html only quotes the snippet", mail("Ann", "ann@example.com", {}, {}, std::nullopt), head + "> the snippet"},
        {"no name: the address", mail("", "ann@example.com", {}, {}, "hi"),
         "\n\nOn Fri, Jan 15, 2027 at 12:00, ann@example.com wrote:\n> hi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::quote_body(c.message, utc), c.expected);
    }
}

// Runs each starter on a thread taken from the list or from the reader and checks the whole form.
// The rows differ in who wrote the last message, where the user's own address stands in it and
// which prefix the subject already has.
TEST_F(ReplyAndForward, FormCases) {
    const Address ann = Address::with_name("Ann", "ann@example.com");
    const Address me = Address::with_name("Me", "Me@Example.com");
    const Address bob{std::nullopt, "bob@example.com"};
    const Address cat{std::nullopt, "cat@example.com"};
    // Reply all to this one puts Ann in To and bob and cat in Cc; the user, who stands in its To,
    // drops out.
    const Message last = mail("Ann", "ann@example.com", {me, bob}, {cat}, "hello");
    // The user wrote the last message; the sender copied on their own message.
    const Message mine = mail("Me", "me@example.com", {ann, bob}, {cat}, "hello");
    // Here the own address comes in Cc rather than in To, and it must be left out from there as
    // well. The remaining To and Cc are joined in that order: bob, then cat.
    const Message me_copied = mail("Ann", "ann@example.com", {bob}, {me, cat}, "hello");
    const Message self_copied =
        mail("Ann", "ann@example.com", {me, ann, bob}, {Address{std::nullopt, "BOB@example.com"}, cat}, "hello");
    enum class Start { Reply, ReplyAll, Forward };
    struct Case {
        const char* name;
        Start start;
        Thread source;
        // True opens the source in the reader; false leaves it as the selected row of the list.
        bool in_reader;
        std::string to, cc, subject;
        // Empty for a forward, which starts a conversation of its own instead of continuing the
        // source thread.
        std::optional<ThreadId> thread_id;
        std::optional<std::string> in_reply_to;
        // Whether the last message of the source is expected as a quote. It may be true only for a
        // source that has messages, since the check below takes messages.back().
        bool quoted;
    };
    const ThreadId t1("t1");
    // An existing "RE:" or "fwd:" is recognised regardless of case and kept as it is, so prefixes
    // do not pile up. "Fw:" does not count as the forward prefix, hence "Fwd: Fw: Lunch". Replying
    // to a message the user wrote goes to the people it was sent to, not back to the user.
    const std::vector<Case> cases{
        {"reply from the list, no messages loaded", Start::Reply, thread("Lunch"), false, "", "", "Re: Lunch", t1,
         std::nullopt, false},
        {"reply to the open thread", Start::Reply, thread("Lunch", {last}), true, "ann@example.com", "", "Re: Lunch",
         t1, "<m2@example.com>", true},
        {"a capital RE: stays", Start::Reply, thread("RE: Lunch", {last}), true, "ann@example.com", "", "RE: Lunch", t1,
         "<m2@example.com>", true},
        {"reply all leaves out the own address", Start::ReplyAll, thread("Lunch", {last}), true, "ann@example.com",
         "bob@example.com, cat@example.com", "Re: Lunch", t1, "<m2@example.com>", true},
        {"reply to the user's own message goes to its To", Start::Reply, thread("Lunch", {mine}), true,
         "ann@example.com, bob@example.com", "", "Re: Lunch", t1, "<m2@example.com>", true},
        {"reply all to the user's own message", Start::ReplyAll, thread("Lunch", {mine}), true,
         "ann@example.com, bob@example.com", "cat@example.com", "Re: Lunch", t1, "<m2@example.com>", true},
        {"reply all leaves out the own address from Cc too", Start::ReplyAll, thread("Lunch", {me_copied}), true,
         "ann@example.com", "bob@example.com, cat@example.com", "Re: Lunch", t1, "<m2@example.com>", true},
        {"reply all names each address once", Start::ReplyAll, thread("Lunch", {self_copied}), true, "ann@example.com",
         "bob@example.com, cat@example.com", "Re: Lunch", t1, "<m2@example.com>", true},
        {"reply all from the list has no one to copy", Start::ReplyAll, thread("Lunch"), false, "", "", "Re: Lunch", t1,
         std::nullopt, false},
        {"no Message-ID", Start::Reply,
         thread("Lunch", {mail("Ann", "ann@example.com", {}, {}, "hello", std::nullopt)}), true, "ann@example.com", "",
         "Re: Lunch", t1, std::nullopt, true},
        {"forward", Start::Forward, thread("Lunch", {last}), true, "", "", "Fwd: Lunch", std::nullopt, std::nullopt,
         true},
        {"a Fwd: stays", Start::Forward, thread("fwd: Lunch"), false, "", "", "fwd: Lunch", std::nullopt, std::nullopt,
         false},
        {"Fw: gets the prefix", Start::Forward, thread("Fw: Lunch"), false, "", "", "Fwd: Fw: Lunch", std::nullopt,
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App a = app_with_account();
        // The source is the second row, so a starter that always took the first would produce "Re:
        // Other". The subject has to tell the rows apart, as both threads have the id t1.
        a.show_list({}, {thread("Other"), c.source});
        a.selection = 1;
        if (c.in_reader) {
            a.reader_thread = c.source;
            // Both kinds are set because the form opens over the base view: view_kind changes to
            // Compose while base_view_kind must still name the view underneath.
            a.view_kind = a.base_view_kind = ViewKind::Reader;
        }
        const auto kind = a.base_view_kind;
        auto task = c.start == Start::Forward ? a.start_forward() : a.start_reply(c.start == Start::ReplyAll);
        EXPECT_FALSE(task.actions().empty());  // the focus moves into the form
        EXPECT_EQ(a.view_kind, ViewKind::Compose);
        EXPECT_EQ(a.base_view_kind, kind);
        EXPECT_EQ(a.compose.from, kAccount);
        EXPECT_EQ(a.compose.to, c.to);
        EXPECT_EQ(a.compose.cc, c.cc);
        EXPECT_EQ(a.compose.subject, c.subject);
        // The quote goes into the editor, compose_body; the body field of the form itself is still
        // empty at this point.
        EXPECT_EQ(a.compose.body, "");
        EXPECT_EQ(a.compose.thread_id, c.thread_id);
        EXPECT_EQ(a.compose.in_reply_to, c.in_reply_to);
        // Set for a forward too, although thread_id is empty there. thread_id says which
        // conversation the new message belongs to, actioned_thread which thread it was started
        // from.
        EXPECT_EQ(a.compose.actioned_thread, t1);
        // The expected quote is computed with the tested function itself; its exact text is pinned
        // down in QuoteBody. Inside this loop the name m hides the namespace alias m.
        const std::optional<Message> m = c.quoted ? std::optional<Message>(c.source.messages.back()) : std::nullopt;
        EXPECT_EQ(a.compose_body.text(), app::quote_body(m, utc));
        EXPECT_EQ(a.compose_body.cursor(), (std::pair<int, int>{0, 0}));  // the new text goes above the quote
    }
}

// The reference chain of a reply is the chain of the answered message followed by that message's
// own Message-ID. Reply and reply all build the same one; a forward has none, as it answers
// nothing.
TEST_F(ReplyAndForward, AReplyContinuesTheReferencesOfTheMessageItAnswers) {
    Message last = mail("Ann", "ann@example.com", {}, {}, "hello");
    last.references = {"<m0@example.com>", "<m1@example.com>"};
    last.in_reply_to = {"<m1@example.com>"};
    // m0 and m1 come from the references of the answered message and m2 is its own id, the default
    // in mail(). m1 also stands in its In-Reply-To but must not appear twice.
    const std::vector<std::string> chain{"<m0@example.com>", "<m1@example.com>", "<m2@example.com>"};
    enum class Start { Reply, ReplyAll, Forward };
    const std::vector<std::pair<Start, std::vector<std::string>>> cases{
        {Start::Reply, chain}, {Start::ReplyAll, chain}, {Start::Forward, {}}};
    for (const auto& [start, expected] : cases) {
        SCOPED_TRACE(static_cast<int>(start));
        App a = app_with_account();
        a.reader_thread = thread("Lunch", {last});
        a.view_kind = a.base_view_kind = ViewKind::Reader;
        (void)(start == Start::Forward ? a.start_forward() : a.start_reply(start == Start::ReplyAll));
        EXPECT_EQ(a.compose.references, expected);
        // The chain has to survive the step from form to draft, because the draft is what gets
        // queued and sent.
        EXPECT_EQ(a.compose.to_draft().references, expected);
    }
}

// With no thread to answer, a starter must not open the form, move the focus or overwrite what is
// already typed. The suite has a name of its own because googletest does not let TEST and TEST_F
// share one.
TEST(ReplyAndForwardTarget, NothingSelectedChangesNothing) {
    App a = app_with_account();
    a.show_list({}, {thread("Lunch")});
    // The list has one row, index 0, so index 1 points past its end and selects nothing.
    a.selection = 1;
    a.compose.to = "kept@example.com";
    for (bool forward : {false, true}) {
        auto task = forward ? a.start_forward() : a.start_reply(true);
        EXPECT_TRUE(task.actions().empty());
        EXPECT_EQ(a.view_kind, ViewKind::Inbox);
        EXPECT_EQ(a.compose.to, "kept@example.com");
    }
}

// The same text is typed in To and Cc, and both must split in the same way. to_draft hands on
// invalid pieces too, such as "bob"; telling whether a piece is an address is left to the valid
// flag of parse_recipients.
TEST(ToDraft, RecipientCases) {
    struct Case {
        const char* name;
        std::string typed;
        std::vector<std::string> expected;
        bool valid;
    };
    const std::vector<Case> cases{
        {"two, an empty piece and a trailing comma", " a@x.com ,, b@y.com ,", {"a@x.com", "b@y.com"}, true},
        {"empty", "", {}, true},
        {"quoted name with a comma",
         "\"Doe, John\" <john@example.com>, c@d.org",
         {"\"Doe, John\" <john@example.com>", "c@d.org"},
         true},
        {"a group stands for its members",
         "Team: a@x.com, \"B, b\" <b@y.com>;, c@z.org",
         {"a@x.com", "\"B, b\" <b@y.com>", "c@z.org"},
         true},
        {"an empty group", "undisclosed-recipients:;", {}, true},
        {"non-ASCII display name", "Jörg Müller <jm@example.de>", {"Jörg Müller <jm@example.de>"}, true},
        {"a comment as the name", "john@example.com (John)", {"John <john@example.com>"}, true},
        {"a name without address", "x@y.com, Bob Smith", {"x@y.com", "Bob Smith"}, false},
        {"no domain", "bob", {"bob"}, false},
        {"a header glued to an address", "a@x.com\r\nBcc: c@evil.example", {"a@x.comBcc: c@evil.example"}, false},
        {"a space inside", "ann@exa mple.com", {"ann@exa mple.com"}, false},
        {"line breaks are dropped", "a@x.com\r\n, b@y.com\n", {"a@x.com", "b@y.com"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::ComposeState form;
        form.to = c.typed;
        form.cc = c.typed;
        const auto draft = form.to_draft();
        EXPECT_EQ(draft.to, c.expected);
        EXPECT_EQ(draft.cc, c.expected);
        bool valid = true;
        // One invalid piece makes the whole field invalid. An empty field counts as valid here
        // because there is no piece to object to; a submit has to check separately that there is
        // any recipient.
        for (const auto& r : app::parse_recipients(c.typed)) valid = valid && r.valid;
        EXPECT_EQ(valid, c.valid);
    }
}

// Header fields lose their line breaks and NUL characters on the way into the draft, while the
// body keeps its line breaks. In a mail header a line break ends the field, so text after it could
// be read as a field of its own, such as Bcc.
TEST(ToDraft, CarriesTheFormWithHeadersOnOneLine) {
    app::ComposeState form;
    form.from = kAccount;
    form.to = "a@x.com";
    form.subject = "Re: Hi\r\nBcc: evil@example.com";
    // Appended separately because a string built from a literal ends at the first NUL.
    form.subject.push_back('\0');
    form.body = "line one\nline two";
    form.thread_id = ThreadId("t1");
    form.in_reply_to = "<m1@example.com>\r\nX: y";
    form.references = {"<m0@example.com>", "<m1@example.com>\r\nX: y"};
    // Different from thread_id, so the check on d.thread_id shows that the draft takes the
    // conversation and not the thread the form was started from.
    form.actioned_thread = ThreadId("t9");
    const auto d = form.to_draft();
    EXPECT_EQ(d.subject, "Re: HiBcc: evil@example.com");
    EXPECT_EQ(d.body, "line one\nline two");
    EXPECT_EQ(d.thread_id, ThreadId("t1"));
    EXPECT_EQ(d.in_reply_to, "<m1@example.com>X: y");
    EXPECT_EQ(d.references, (std::vector<std::string>{"<m0@example.com>", "<m1@example.com>X: y"}));
}

// Submitting through the update loop, on a store with the answered thread in the inbox.
class Submit : public ::testing::Test {
protected:
    // The thread goes into the store as well as into the list, because a submit reloads the list
    // from the store; a thread present only in the list would be gone after that.
    void SetUp() override {
        ASSERT_TRUE(platform::runtime::block_on(a.store.upsert_threads(kAccount, {thread("Lunch")})).has_value());
        a.show_list({}, {thread("Lunch")});
        a.mail_providers[kAccount] = provider;
        a.runs.signed_in(kAccount);
    }
    // Starts the reply from the list. The row has no messages loaded, so there is no recipient and
    // no quote: To is filled in by hand, and the body ends up as exactly the given text.
    void reply_with(std::string text) {
        (void)a.start_reply(false);
        a.compose.to = "Ann <ann@example.com>";
        (void)a.update(m::ComposeBodyEdited{kit::editor::Insert{std::move(text)}});
    }
    // The drafts still waiting in the outbox, at most ten, including entries due up to ten past
    // the app's current time. Entries with another operation than Send are skipped.
    std::vector<core::draft::Draft> queued() {
        auto due = platform::runtime::block_on(a.store.list_due_outbox(a.now() + 10, 10));
        EXPECT_TRUE(due.has_value());
        std::vector<core::draft::Draft> out;
        for (const auto& e : due.value())
            if (const auto* s = std::get_if<store::outbox::Send>(&e.op)) out.push_back(s->draft);
        return out;
    }
    // Returns nullopt both when the thread does not exist and when the read fails, but a failed
    // read also fails the test. EXPECT is used since the fatal ASSERT macros only work in
    // functions returning void.
    std::optional<Thread> stored(const char* id) {
        auto t = platform::runtime::block_on(a.store.get_thread(kAccount, ThreadId(id)));
        EXPECT_TRUE(t.has_value());
        return t.has_value() ? *t : std::nullopt;
    }
    // An entry for t1 in thread_states is the sign that the answered thread has been marked as
    // dealt with.
    bool actioned() const { return a.thread_states.contains(ThreadId("t1")); }

    App a = app_with_account();
    // Shared with the app through mail_providers, so the test can set the outcome of a send and
    // look at the drafts that reached the provider.
    std::shared_ptr<app_test::FakeMail> provider = std::make_shared<app_test::FakeMail>();
};

// Walks a reply through its stages: submitted, queued in the store, sent. The answered thread may
// be marked only at the last one, since until then the send can still fail.
TEST_F(Submit, QueuedReplyMarksTheThreadOnlyOnceSent) {
    reply_with("Sounds good");
    // The form is emptied and the status set by update itself; storing the draft is left to the
    // returned task, which has not run yet at the checks below.
    auto task = a.update(m::ComposeSubmitted{});
    EXPECT_EQ(a.status, "Queued to send");
    EXPECT_EQ(a.view_kind, ViewKind::Inbox);
    EXPECT_EQ(a.compose, app::ComposeState{});
    EXPECT_TRUE(a.compose_body.is_empty());
    EXPECT_FALSE(actioned());

    // Queued first, stored as a placeholder under OUTBOX, reloaded: the thread is
    // still in the inbox while the message waits.
    auto ran = app_test::run(std::move(task));
    // app_test::run collects the messages of the task without handing them to update. The flow
    // therefore stops after queueing, and the waiting state can be examined.
    ASSERT_EQ(app_test::only<m::SendQueued>(ran).size(), 1u);
    EXPECT_TRUE(app_test::only<m::SendQueued>(ran)[0].result.has_value());
    ASSERT_EQ(app_test::only<m::ThreadsLoaded>(ran).size(), 1u);
    // The placeholder's id is built from the time of the submit: at a time of 5 it would be
    // "outbox:5000". This works only while a.now() gives the same value here as it did at the
    // submit.
    const std::string placeholder = "outbox:" + std::to_string(a.now() * 1000);
    auto p = stored(placeholder.c_str());
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->label_ids, std::vector<LabelId>{LabelId("OUTBOX")});
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(queued()[0].body, "Sounds good");
    // The reply was started from a row without loaded messages, so no Message-ID was known.
    EXPECT_EQ(queued()[0].in_reply_to, std::nullopt);
    EXPECT_FALSE(actioned());

    // The drain sends it; only now does the thread leave the inbox.
    std::vector<app::Task> results;
    // Wraps each collected message in a finished task, so that settle hands it to update and the
    // flow goes on from where it stopped. The messages are moved out; ran must not be used
    // afterwards.
    for (auto& msg : ran) results.push_back(app::Task::done(std::move(msg)));
    settle(a, app::Task::batch(std::move(results)));
    ASSERT_EQ(provider->drafts.size(), 1u);
    EXPECT_EQ(provider->drafts[0].to, std::vector<std::string>{"Ann <ann@example.com>"});
    EXPECT_TRUE(actioned());
    EXPECT_TRUE(a.threads.empty());
    EXPECT_FALSE(stored(placeholder.c_str()).has_value());
}

// When the provider refuses the message, the answered thread stays unmarked and in the list, and
// the reason reaches the status. The one recorded draft proves that sending was really tried.
TEST_F(Submit, RefusedReplyLeavesTheThreadWhereItWas) {
    provider->send_result = core::AppError::provider("550 mailbox unavailable");
    reply_with("Sounds good");
    settle(a, a.update(m::ComposeSubmitted{}));
    ASSERT_EQ(provider->drafts.size(), 1u);
    EXPECT_FALSE(actioned());
    ASSERT_EQ(a.threads.size(), 1u);
    EXPECT_EQ(a.threads[0].id, ThreadId("t1"));
    EXPECT_NE(a.status.find("550 mailbox unavailable"), std::string::npos) << a.status;
}

// A submit that cannot go must leave form, editor and view untouched, queue nothing and say why.
TEST_F(Submit, FormStaysWhenItCannotGo) {
    struct Case {
        const char* name;
        std::string to;
        bool connected;
        std::string status;
    };
    // The row without a connection has to stay last: it clears the providers of the app that all
    // rows share, and nothing puts them back. " , " holds only empty pieces, so it is reported as
    // a missing recipient and not as a wrong address.
    const std::vector<Case> cases{
        {"not an address", "ann@example.com, bob", true, "Not an email address: bob"},
        {"no recipient", " , ", true, "Add a recipient to send"},
        {"no account connected", "ann@example.com", false, "Nothing was sent: no account is connected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.connected) a.mail_providers.clear();
        (void)a.start_compose();
        a.compose.to = c.to;
        a.compose.subject = "Hi";
        (void)a.update(m::ComposeBodyEdited{kit::editor::Insert{"text"}});
        // Taken after the last edit, so the comparison below covers anything the submit might
        // change in the form.
        const auto before = a.compose;
        auto task = a.update(m::ComposeSubmitted{});
        EXPECT_TRUE(task.actions().empty());
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.view_kind, ViewKind::Compose);
        EXPECT_EQ(a.compose, before);
        // The app is the same in each round, so this also shows that start_compose empties the
        // editor; otherwise the second round would find the first one's text as well.
        EXPECT_EQ(a.compose_body.text(), "text");
        EXPECT_TRUE(queued().empty());
    }
}

// Header text from a received message gets into the reply by way of its subject and sender. The
// subject is put on one line and goes out, whereas a sender with a header behind it stops the
// submit until To is corrected.
TEST_F(Submit, ReceivedHeadersArriveCleanInTheOutbox) {
    Thread hostile = thread("Invoice\r\nBcc: all@evil.example");
    hostile.messages = {mail("Eve", "eve@example.com\r\nBcc: more@evil.example", {}, {}, "pay")};
    // The open thread takes precedence over the selected row: the reply is about "Invoice"
    // although the list shows "Lunch" and the view was not switched to the reader.
    a.reader_thread = hostile;
    (void)a.start_reply(false);
    // The sender's address with a header behind it is no address: refused, form kept.
    EXPECT_TRUE(a.update(m::ComposeSubmitted{}).actions().empty());
    EXPECT_EQ(a.status, "Not an email address: eve@example.comBcc: more@evil.example");
    EXPECT_EQ(a.view_kind, ViewKind::Compose);

    (void)a.update(m::ComposeToChanged{"eve@example.com"});
    settle(a, a.update(m::ComposeSubmitted{}));
    ASSERT_EQ(provider->drafts.size(), 1u);
    const auto& d = provider->drafts[0];
    EXPECT_EQ(d.subject, "Re: InvoiceBcc: all@evil.example");
    EXPECT_EQ(d.to, std::vector<std::string>{"eve@example.com"});
    EXPECT_EQ(d.in_reply_to, "<m2@example.com>");
}

// The placeholder id comes from the submit time, so two submits at the same time must still get
// different ids. Both messages have to be waiting afterwards, in the order they were submitted.
TEST_F(Submit, TwoMessagesInOneSecondGetTheirOwnPlaceholders) {
    for (int i = 0; i < 2; ++i) {
        (void)a.start_compose();
        a.compose.to = "ann@example.com";
        a.compose.subject = "Note " + std::to_string(i);
        // run and not settle: the resulting messages do not reach update, so nothing is sent and
        // both drafts stay in the outbox.
        app_test::run(a.update(m::ComposeSubmitted{}));
    }
    const auto drafts = queued();
    ASSERT_EQ(drafts.size(), 2u);
    EXPECT_EQ(drafts[0].subject, "Note 0");
    EXPECT_EQ(drafts[1].subject, "Note 1");
}

// Sends each edit message once and checks that it changes its own field, then the two reports
// about a send, and finally the discard.
TEST(ComposeArms, EditsDiscardAndSentReports) {
    App a = app_with_account();
    (void)a.start_compose();
    (void)a.update(m::ComposeToChanged{"a@x.com"});
    (void)a.update(m::ComposeCcChanged{"b@y.com"});
    (void)a.update(m::ComposeSubjectChanged{"Plans"});
    (void)a.update(m::ComposeFromChanged{"other@example.com"});
    (void)a.update(m::ComposeBodyEdited{kit::editor::Insert{"one"}});
    (void)a.update(m::ComposeBodyEdited{kit::editor::Enter{}});
    EXPECT_EQ(a.compose.to, "a@x.com");
    EXPECT_EQ(a.compose.cc, "b@y.com");
    EXPECT_EQ(a.compose.subject, "Plans");
    // The sender is taken over as given, even though the app has no account with that id.
    EXPECT_EQ(a.compose.from, AccountId("other@example.com"));
    EXPECT_EQ(a.compose_body.text(), "one\n");

    (void)a.update(m::ComposeSent{core::AppError::network("timed out")});
    EXPECT_EQ(a.status, "Send failed: " + core::AppError::network("timed out").display());
    EXPECT_EQ(a.compose.subject, "Plans");  // the text is still there
    (void)a.update(m::ComposeSent{core::Result<void>()});
    EXPECT_EQ(a.status, "Sent");

    (void)a.update(m::ComposeDiscarded{});
    EXPECT_EQ(a.compose, app::ComposeState{});
    EXPECT_TRUE(a.compose_body.is_empty());
    EXPECT_EQ(a.view_kind, ViewKind::Inbox);
}

}  // namespace
