/*
 * Builds a fixed demo mailbox in memory, writes it to the store's database and deletes it again.
 * Each thread is written out as a short list of turns; multi derives the thread's ids, dates, read
 * state and summary fields from them, and sample_threads sorts the results newest first. Seeding
 * looks for threads, opens a transaction, looks again, and then upserts the labels and the
 * threads. Clearing deletes by account id. The account id and the label ids are plain strings
 * spelled out in several places here, so a change to one has to be made in all of them.
 */
#include "store/sample.h"

#include <fmt/format.h>

#include <algorithm>

#include "store/messages.h"
#include "store/store.h"

namespace store::sample {

using core::types::AccountId;
using core::types::Address;
using core::types::Label;
using core::types::LabelId;
using core::types::LabelKind;
using core::types::Message;
using core::types::MessageId;
using core::types::Thread;
using core::types::ThreadId;

namespace {

// Lets a thread's labels be written as a braced list of literals. The result is a fresh vector,
// which multi takes by value and can add to or move from.
std::vector<LabelId> labels(std::initializer_list<const char*> ids) {
    std::vector<LabelId> out;
    for (const char* id : ids) out.emplace_back(id);
    return out;
}

Address person(const char* name, const char* email) { return Address::with_name(name, email); }

}  // namespace

// Serves both as the recipient of every sample message and as the sender of the user's own turns.
// The email has to be the same on each call, because multi tells participants apart by email.
Address you() { return Address::with_name("You", "you@example.com"); }

// The ids here are the ones sample_threads passes to multi. Nothing checks that the two agree: a
// misspelled id there still compiles and names a label that is not in this list.
std::vector<Label> sample_labels() {
    return {
        {LabelId("INBOX"), "Inbox", LabelKind::System},   {LabelId("STARRED"), "Starred", LabelKind::System},
        {LabelId("SENT"), "Sent", LabelKind::System},     {LabelId("DRAFT"), "Drafts", LabelKind::System},
        {LabelId("TRASH"), "Trash", LabelKind::System},   {LabelId("SPAM"), "Spam", LabelKind::System},
        {LabelId("Label_Team"), "Team", LabelKind::User}, {LabelId("Label_Receipts"), "Receipts", LabelKind::User},
    };
}

// Takes both lists by value because it uses them up: the strings of each turn are moved into its
// message, and label_ids is moved into the thread at the end. The turns may come in any date
// order, but the first one names the thread. An empty list would make front() and back()
// undefined.
Thread multi(std::vector<SampleTurn> turns, std::vector<LabelId> label_ids) {
    Thread t;
    t.account_id = AccountId(std::string(kAccount));
    // Read before the loop, in the order given and not by date: turns 3a, 3b, 3c make thread
    // "t-3a". Keys must differ across the whole mailbox, or two messages would get the same id.
    t.id = ThreadId(fmt::format("t-{}", turns.front().key));
    for (auto& turn : turns) {
        // Senders are compared by email alone, so someone who writes twice is listed once, under
        // the name of their first turn. Thread 3 has three messages and two participants, Lena and
        // You.
        bool known = std::any_of(t.participants.begin(), t.participants.end(),
                                 [&](const Address& a) { return a.email == turn.from.email; });
        // Copied here, before the sender is moved into the message below. With the two steps
        // swapped, the participant would be made from a moved-from address.
        if (!known) t.participants.push_back(turn.from);
        Message m;
        m.id = MessageId(fmt::format("m-{}", turn.key));
        m.thread_id = t.id;
        m.from = std::move(turn.from);
        m.to = {you()};
        m.subject = std::move(turn.subject);
        m.snippet = std::move(turn.snippet);
        m.body_text = std::move(turn.body);
        // A larger minutes_ago means an older message. For turn 3c, 95 minutes give 1748865600 -
        // 5700 = 1748859900, which is 10:25 UTC on the day of kEpoch.
        m.date = kEpoch - 60 * turn.minutes_ago;
        m.unread = turn.unread;
        m.starred = turn.starred;
        // A copy, since every message of the thread needs the list and the thread itself takes it
        // after the loop.
        m.label_ids = label_ids;
        // As the server keeps them: the read state is a label, and a local label change
        // recomputes it from the labels.
        if (m.unread) m.label_ids.emplace_back("UNREAD");
        t.messages.push_back(std::move(m));
    }
    // Oldest first, so the newest message ends up at the back, where the thread's summary is read
    // from. Turns with equal dates keep the order they were written in. Participants are not
    // sorted and stay in the order of the turns.
    std::stable_sort(t.messages.begin(), t.messages.end(),
                     [](const Message& a, const Message& b) { return a.date < b.date; });
    // A reference into t.messages: adding or removing messages while it is in use could leave it
    // dangling.
    const Message& newest = t.messages.back();
    t.subject = newest.subject;
    t.snippet = newest.snippet;
    t.message_count = static_cast<std::int64_t>(t.messages.size());
    t.last_message_date = newest.date;
    // One unread or starred message is enough to mark the thread. In thread 9 only the second turn
    // is both, and the whole thread shows as unread and starred.
    t.unread = std::any_of(t.messages.begin(), t.messages.end(), [](const Message& m) { return m.unread; });
    t.starred = std::any_of(t.messages.begin(), t.messages.end(), [](const Message& m) { return m.starred; });
    // The list still holds just what the caller passed, because the loop added UNREAD to the
    // messages' own copies. The thread therefore gets UNREAD once, however many of its messages
    // are unread. STARRED is not derived this way: a thread with a starred turn needs it in the
    // caller's list.
    t.label_ids = std::move(label_ids);
    if (t.unread) t.label_ids.emplace_back("UNREAD");
    return t;
}

std::vector<Thread> sample_threads() {
    const Address maya = person("Maya Okafor", "maya.okafor@northwind.example");
    const Address forge = person("CodeForge", "notifications@codeforge.example");
    const Address lena = person("Lena Brandt", "lena@studio-forma.example");
    const Address nimbus = person("Nimbus Cloud Billing", "billing@nimbuscloud.example");
    const Address tom = person("Tom Reyes", "tom.reyes@example.com");
    const Address paylane = person("Paylane Receipts", "receipts@paylane.example");
    const Address trackly = person("Trackly", "notify@trackly.example");
    const Address slot = person("SlotPilot", "no-reply@slotpilot.example");
    const Address bell = person("PagerBell", "alerts@pagerbell.example");
    const Address priya = person("Priya Nair", "priya.nair@example.com");
    const Address pagebook = person("Pagebook", "digest@pagebook.example");
    const Address sam = person("Sam Whitfield", "sam.whitfield@example.com");

    // The values after each body are minutes_ago, unread and starred, by position: 8, true, false
    // is a message from eight minutes before kEpoch, unread and not starred. Swapping the two
    // flags would still compile.
    std::vector<Thread> threads;
    threads.push_back(multi({{maya, "1", "Input on the Q3 roadmap draft",
                              "Could you look over the roadmap draft before Thursday's meeting?",
                              "Hi,\n\nI've attached our draft of the Q3 roadmap. Could you look it over before "
                              "Thursday's meeting and tell me where the integration milestones look too tight?\n\n"
                              "Thanks,\nMaya",
                              8, true, false}},
                            labels({"INBOX", "Label_Team"})));
    threads.push_back(multi({{forge, "2", "[web-app] Pull request #482 merged",
                              "Your pull request was squash-merged and deployed to the sandbox.",
                              "Your pull request #482 \"Faster thread list\" was squash-merged into main.\n\nThe "
                              "build passed and the change is deployed to the sandbox environment.",
                              42, true, false}},
                            labels({"INBOX"})));
    // A conversation of three turns at 320, 180 and 95 minutes. The thread takes its subject,
    // snippet and date from the last, so it is listed with the "Re:" subject and ranks by 95.
    threads.push_back(
        multi({{lena, "3a", "Onboarding flow mock-ups", "Here are the mock-ups for the new onboarding flow.",
                "Hello,\n\nHere are the mock-ups for the new onboarding flow: welcome, account "
                "connection and the first inbox. We'd love your feedback by the end of the week.\n\n"
                "Best,\nLena",
                320, false, false},
               {you(), "3b", "Re: Onboarding flow mock-ups", "Looks great. One suggestion on step two.",
                "Looks great. One suggestion: on step two, let people skip the account connection and "
                "look around first.",
                180, false, false},
               {lena, "3c", "Re: Onboarding flow mock-ups", "Good call. Updated flows are in the same folder.",
                "Good call. Step two now has a \"Look around first\" button; the updated flows are in "
                "the same folder.\n\nLena",
                95, false, true}},
              labels({"INBOX", "STARRED", "Label_Team"})));
    threads.push_back(
        multi({{nimbus, "4", "Your May invoice is available", "Your monthly invoice of $48.20 is ready to view.",
                "Your invoice for May is available. Amount due: $48.20, charged to the card on file "
                "on June 5.",
                180, false, false}},
              labels({"INBOX", "Label_Receipts"})));
    threads.push_back(multi({{tom, "5", "Lunch next week?", "Want to grab lunch before the offsite?",
                              "Hey, want to grab lunch one day next week before the offsite? Tuesday or Wednesday "
                              "works for me.\n\nTom",
                              300, false, false}},
                            labels({"INBOX"})));
    threads.push_back(multi(
        {{paylane, "6", "Receipt for your Pro plan subscription",
          "We received your payment of $12.00 for the Pro plan.",
          "Thanks for your payment. Pro plan, monthly: $12.00. This receipt is for your records.", 1440, false, false}},
        labels({"INBOX", "Label_Receipts"})));
    threads.push_back(multi({{trackly, "7", "TER-219 moved to In Review",
                              "TER-219 \"Sync stalls on large labels\" is now In Review and assigned to you.",
                              "TER-219 \"Sync stalls on large labels\" moved from In Progress to In Review. It is "
                              "assigned to you.",
                              55, true, false}},
                            labels({"INBOX"})));
    threads.push_back(multi({{slot, "8", "Confirmed: 30-minute one-to-one on Friday",
                              "Your 30-minute one-to-one is booked for Friday at 10:00.",
                              "Your meeting is confirmed: a 30-minute one-to-one on Friday at 10:00. You can "
                              "reschedule from the booking page.",
                              600, false, false}},
                            labels({"INBOX"})));
    threads.push_back(multi({{bell, "9a", "[Resolved] Incident #1042 on production",
                              "Elevated error rates on production resolved after 4 minutes.",
                              "Incident #1042: elevated error rates on the production API. Triggered 09:12, "
                              "resolved automatically 09:16.",
                              2100, false, false},
                             {priya, "9b", "Re: [Resolved] Incident #1042 on production",
                              "Short post-mortem: a cache node restarted during deploy.",
                              "Short post-mortem: a cache node restarted during the deploy and requests fell back "
                              "to the database for four minutes. We'll stagger restarts from now on.\n\nPriya",
                              1980, true, true}},
                            labels({"INBOX", "STARRED", "Label_Team"})));
    threads.push_back(
        multi({{pagebook, "10", "Your weekly digest: 6 pages updated", "Six pages in your workspace changed this week.",
                "Six pages in your workspace changed this week, including \"Release checklist\" and "
                "\"On-call handbook\".",
                2880, false, false}},
              labels({"INBOX"})));
    threads.push_back(multi({{sam, "11", "Offsite slides draft", "Could you take the section on the roadmap?",
                              "Here's the draft deck for the offsite. Could you take the section on the roadmap? "
                              "Five slides at most.\n\nSam",
                              4320, false, true}},
                            labels({"INBOX", "STARRED"})));
    // The one thread that holds only the user's own message, so it carries SENT and not INBOX.
    threads.push_back(multi({{you(), "12", "Re: Renewed contract terms", "Approved. Please go ahead and sign.",
                              "Thanks for sending these over. The renewed terms look right to me: approved, please "
                              "go ahead and sign.",
                              5760, false, false}},
                            labels({"SENT"})));
    // The threads above are written in key order, not by date. Thread 7, at 55 minutes, moves up
    // to third place, ahead of thread 3 at 95. Threads with equal dates would keep the order they
    // were written in.
    std::stable_sort(threads.begin(), threads.end(),
                     [](const Thread& a, const Thread& b) { return a.last_message_date > b.last_message_date; });
    return threads;
}

}  // namespace store::sample

namespace store::messages {

// Immediate mode takes SQLite's write lock at the start, so no other connection can write between
// the first delete and the last. Running it with no sample rows stored deletes nothing and is not
// an error.
core::Result<void> clear_sample(db::Connection& conn) {
    return db::in_transaction(conn, db::Transaction::Mode::Immediate, [](db::Connection& c) -> core::Result<void> {
        // The account id is written into each statement and must stay equal to kAccount. A new
        // table that holds rows per account needs a line here too, or its sample rows would stay
        // behind.
        for (const char* sql :
             {"DELETE FROM messages_fts WHERE account_id = 'sample'",
              "DELETE FROM thread_labels WHERE account_id = 'sample'",
              "DELETE FROM messages WHERE account_id = 'sample'", "DELETE FROM threads WHERE account_id = 'sample'",
              "DELETE FROM thread_state WHERE account_id = 'sample'",
              "DELETE FROM labels WHERE account_id = 'sample'"}) {
            // The first statement that fails ends the loop and its error is returned; the later
            // deletes are not tried.
            CORE_TRY_VOID(c.exec(sql));
        }
        return {};
    });
}

}  // namespace store::messages

namespace store {

// Finding threads already there counts as success, so a caller cannot tell from the result whether
// anything was written.
asio::awaitable<Result<void>> Store::seed_sample_if_empty() const {
    return unordered_write([](db::Connection& conn) -> Result<void> {
        // A store with mail answers at once, without the write lock: every start asks.
        CORE_TRY(any, messages::has_threads(conn));
        if (any) return {};
        // One transaction from the look to the last row: two callers at once seed once.
        return db::in_transaction(conn, db::Transaction::Mode::Immediate, [](db::Connection& c) -> Result<void> {
            // The first look was made without the lock, so another connection may have added
            // threads since then. This one runs under the lock, and its answer holds until the
            // transaction ends.
            CORE_TRY(again, messages::has_threads(c));
            if (again) return {};
            const core::types::AccountId account{std::string(sample::kAccount)};
            // An error here returns at once, before any thread is written.
            CORE_TRY_VOID(messages::upsert_labels(c, account, sample::sample_labels()));
            return messages::upsert_threads(c, account, sample::sample_threads());
        });
    });
}

// The inner call is qualified because a plain clear_sample would find this member function first.
asio::awaitable<Result<void>> Store::clear_sample() const {
    return unordered_write([](db::Connection& c) { return messages::clear_sample(c); });
}

}  // namespace store
