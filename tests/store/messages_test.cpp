/*
 * Writes threads, labels and sync cursors through the store's own calls and reads them back, both
 * through those calls and through raw SQL on the same tables. The raw SQL also plants rows that
 * the calls would not write, such as oddly spelled JSON or a text in a number column, to pin how a
 * read treats them. Three kinds of data must stay in step after a write: the thread and message
 * rows, the label rows, and the full-text rows, which share the rowid of their message. The last
 * tests leave the database out and compare the JSON list readers directly.
 */
#include "store/messages.h"

#include <functional>

#include "support/store_fixture.h"

namespace {

using namespace store_test;
using store::Store;
namespace messages = store::messages;

const AccountId kAcct("a@example.com");

class Messages : public MemStore {
protected:
    // A failed read and an unknown thread both come back as nullopt, but the failed read also
    // records a test failure. A test that expects nullopt therefore can't pass because of a
    // database error.
    std::optional<Thread> get(const std::string& id, const AccountId& account = kAcct) {
        auto r = run(store_->get_thread(account, ThreadId(id)));
        EXPECT_TRUE(r.has_value()) << r.error().display();
        return r ? *r : std::nullopt;
    }
    // Gives each thread as "account/id" in the order of the list, so one comparison checks
    // membership and order together, and threads with the same id in two accounts stay apart. A
    // failed read records a test failure and gives an empty list.
    std::vector<std::string> listed(std::optional<AccountId> account, std::optional<LabelId> label,
                                    std::optional<std::size_t> limit = std::nullopt) {
        auto r = run(store_->list_threads(std::move(account), std::move(label), limit));
        EXPECT_TRUE(r.has_value()) << r.error().display();
        std::vector<std::string> ids;
        if (r)
            for (const auto& t : *r) ids.push_back(t.account_id.str() + "/" + t.id.str());
        return ids;
    }
};

TEST_F(Messages, ListFiltersByAccountAndLabelNewestFirst) {
    upsert({thread("t1", {message("m1", "t1", 100)}, {"INBOX"}), thread("t2", {message("m2", "t2", 300)}, {"SENT"}),
            thread("t3", {message("m3", "t3", 200)}, {"INBOX", "STARRED"})});
    // The same thread id under a second account must be a row of its own. Its date, 250, falls
    // between t2 at 300 and t3 at 200, so the list over both accounts has to interleave them and
    // can't simply put one account after the other.
    upsert({thread("t1", {message("b1", "t1", 250)}, {"INBOX"}, "b@example.com")}, AccountId("b@example.com"));
    struct Case {
        std::optional<AccountId> account;
        std::optional<LabelId> label;
        std::vector<std::string> expected;
    } cases[] = {
        {std::nullopt, std::nullopt, {"a@example.com/t2", "b@example.com/t1", "a@example.com/t3", "a@example.com/t1"}},
        {kAcct, std::nullopt, {"a@example.com/t2", "a@example.com/t3", "a@example.com/t1"}},
        {std::nullopt, LabelId("INBOX"), {"b@example.com/t1", "a@example.com/t3", "a@example.com/t1"}},
        {kAcct, LabelId("INBOX"), {"a@example.com/t3", "a@example.com/t1"}},
        {kAcct, LabelId("STARRED"), {"a@example.com/t3"}},
        {AccountId("nobody"), LabelId("INBOX"), {}},
    };
    // The trace names the filters of the case, with "-" for one that is not set.
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.account ? k.account->str() : "-") << " "
                                        << (k.label ? k.label->str() : "-"));
        EXPECT_EQ(listed(k.account, k.label), k.expected);
    }
    // A list carries the thread records without their messages; these come from get_thread.
    auto all = run(store_->list_threads(kAcct, std::nullopt));
    ASSERT_TRUE(all.has_value());
    for (const auto& t : *all) EXPECT_TRUE(t.messages.empty());
}

// The threads of several accounts interleave by date; a page of them is the start of
// the whole list, however the newest threads fall among the accounts.
TEST_F(Messages, APageOfAllAccountsIsTheStartOfTheWholeList) {
    const AccountId b("b@example.com"), c("c@example.com");
    upsert({thread("a1", {message("am1", "a1", 900)}), thread("a2", {message("am2", "a2", 500)}),
            thread("a3", {message("am3", "a3", 100)}, {"SENT"}), thread("a4", {message("am4", "a4", 50)})});
    upsert({thread("b1", {message("bm1", "b1", 800)}, {"INBOX"}, b.str()),
            thread("b2", {message("bm2", "b2", 700)}, {"INBOX"}, b.str()),
            thread("b3", {message("bm3", "b3", 300)}, {"INBOX"}, b.str())},
           b);
    upsert({thread("c1", {message("cm1", "c1", 600)}, {"INBOX"}, c.str()),
            thread("c2", {message("cm2", "c2", 200)}, {"SENT"}, c.str())},
           c);
    // By date: a1 900, b1 800, b2 700, c1 600, a2 500, b3 300, a4 50. The two SENT threads, c2 at
    // 200 and a3 at 100, would fall between b3 and a4 if the label were ignored.
    const std::vector<std::string> inbox{"a@example.com/a1", "b@example.com/b1", "b@example.com/b2",
                                         "c@example.com/c1", "a@example.com/a2", "b@example.com/b3",
                                         "a@example.com/a4"};
    ASSERT_EQ(listed(std::nullopt, LabelId("INBOX")), inbox);
    // The sizes stop at different accounts: one takes a1 alone, three takes both newest threads of
    // b and none of c. Seven is exactly the whole list and 100 is past its end, where min keeps
    // the iterator inside the vector.
    for (std::size_t n : {1u, 2u, 3u, 5u, 7u, 100u}) {
        SCOPED_TRACE(n);
        const std::vector<std::string> start(inbox.begin(), inbox.begin() + std::min(n, inbox.size()));
        EXPECT_EQ(listed(std::nullopt, LabelId("INBOX"), n), start);
    }
    EXPECT_EQ(listed(std::nullopt, std::nullopt, 3),
              (std::vector<std::string>{"a@example.com/a1", "b@example.com/b1", "b@example.com/b2"}));
    // With one place to fill, c2 at 200 must win over a3 at 100, although a's address sorts before
    // c's.
    EXPECT_EQ(listed(std::nullopt, LabelId("SENT"), 1), std::vector<std::string>{"c@example.com/c2"});
}

TEST_F(Messages, GetThreadReturnsTheRecordWithMessagesInDateOrder) {
    // The messages are handed over newest first, so index 0 here is m2 and comes back as index 1.
    // The attachments set on messages[0] are therefore checked on got->messages[1], and the cc set
    // on messages[1] on got->messages[0].
    Thread t =
        thread("t1", {message("m2", "t1", 200, "second"), message("m1", "t1", 100, "first")}, {"INBOX", "UNREAD"});
    t.messages[0].attachments = {Attachment{"2", "a.pdf", "application/pdf", 10}};
    t.messages[0].rfc822_message_id = "<x@y>";
    t.messages[1].cc = {Address::with_name("Q \"Quote\"", "q@x")};
    upsert({t});
    auto got = get("t1");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->subject, "Subject t1");
    EXPECT_TRUE(got->unread);
    EXPECT_EQ(names(got->label_ids), (std::vector<std::string>{"INBOX", "UNREAD"}));
    ASSERT_EQ(got->participants.size(), 1u);
    EXPECT_EQ(got->participants[0].name, "Ann Smith");
    ASSERT_EQ(got->messages.size(), 2u);
    EXPECT_EQ(got->messages[0].id.str(), "m1");
    EXPECT_EQ(got->messages[0].body_text, "first");
    EXPECT_EQ(got->messages[0].cc[0].name, "Q \"Quote\"");
    EXPECT_EQ(got->messages[1].id.str(), "m2");
    ASSERT_EQ(got->messages[1].attachments.size(), 1u);
    EXPECT_EQ(got->messages[1].attachments[0].filename, "a.pdf");
    EXPECT_EQ(got->messages[1].rfc822_message_id, "<x@y>");
    EXPECT_EQ(got->messages[1].from.email, "ann@example.com");

    EXPECT_FALSE(get("nope").has_value());
    // A row with nothing but its key is still a thread: it reads as one without messages, while an
    // id that is not stored gives nullopt.
    sql("INSERT INTO threads (account_id, id) VALUES ('a@example.com', 'bare')");
    auto bare = get("bare");
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(bare->messages.empty());
}

TEST_F(Messages, ReferencesAndInReplyToComeBackAsWritten) {
    Thread t = thread("t1", {message("m1", "t1", 100), message("m2", "t1", 200)});
    // The middle id holds blanks and quotes, so the three ids come back intact only if the list is
    // stored with its boundaries and quoting kept; joining them with blanks would lose both.
    t.messages[1].references = {"<a@x>", "<b \"odd\" id>", "<c@x>"};
    t.messages[1].in_reply_to = {"<c@x>"};
    upsert({t});
    auto got = get("t1");
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->messages.size(), 2u);
    EXPECT_TRUE(got->messages[0].references.empty());
    EXPECT_TRUE(got->messages[0].in_reply_to.empty());
    EXPECT_EQ(got->messages[1].references, t.messages[1].references);
    EXPECT_EQ(got->messages[1].in_reply_to, t.messages[1].in_reply_to);
    {
        // The reader of several threads at once (search) reads the same columns.
        auto c = store_->pool()->get();
        ASSERT_TRUE(c.has_value());
        auto many = messages::get_threads(**c, {{kAcct, ThreadId("t1")}}, 10);
        ASSERT_TRUE(many.has_value()) << many.error().display();
        ASSERT_EQ(many->size(), 1u);
        EXPECT_EQ((*many)[0].messages, got->messages);
    }
    // Every write comes with the headers, so a later one replaces the lists.
    t.messages[1].references.clear();
    upsert({t});
    // An empty list overwrites the stored one. Bodies follow another rule: a message that arrives
    // without any keeps those already stored, as UpsertMergesStoredBodiesAndAttachments shows.
    EXPECT_TRUE(get("t1")->messages[1].references.empty());
}

// A message's sender is read the same whatever the spelling of its stored JSON; text
// that is not one Address gives an empty one.
TEST_F(Messages, StoredSendersReadTheSameWhateverTheirSpelling) {
    // A missing name and an empty name are kept apart: JSON null gives nullopt and "" gives an
    // empty string. The last four texts have trailing characters, no email, or a list in place of
    // an object, and read as a sender with no name and an empty email.
    struct Case {
        const char* json;
        std::optional<std::string> name;
        std::string email;
    } cases[] = {
        {R"({"name":"Ann Lee","email":"ann@x"})", "Ann Lee", "ann@x"},
        {R"({"name":null,"email":"ann@x"})", std::nullopt, "ann@x"},
        {R"({"name":"","email":"ann@x"})", "", "ann@x"},
        {R"({ "email" : "ann@x", "name" : "Ann" })", "Ann", "ann@x"},
        {R"({"name":"Q \"Q\" Müller","email":"q@x"})", "Q \"Q\" Müller", "q@x"},
        {R"({"name":"Ann","email":"ann@x"} x)", std::nullopt, ""},
        {R"({"name":"Ann","email":"ann@x"}{})", std::nullopt, ""},
        {R"({"name":"Ann"})", std::nullopt, ""},
        {R"([{"name":"Ann","email":"ann@x"}])", std::nullopt, ""},
    };
    upsert({thread("t1", {message("m1", "t1", 100)})});
    for (const auto& k : cases) {
        SCOPED_TRACE(k.json);
        // The JSON is pasted into a single-quoted SQL literal, so a case text must not contain a
        // single quote. The update has no WHERE because one message is stored.
        sql("UPDATE messages SET from_json = '" + std::string(k.json) + "'");
        auto got = get("t1");
        ASSERT_TRUE(got.has_value());
        // Even a sender that can't be read leaves its message in the thread; the read as a whole
        // succeeds.
        ASSERT_EQ(got->messages.size(), 1u);
        EXPECT_EQ(got->messages[0].from.name, k.name);
        EXPECT_EQ(got->messages[0].from.email, k.email);
    }
}

// A thread's participants are stored as the JSON list of their addresses and come back
// the same, each row on its own when a list reads many.
TEST_F(Messages, ThreadParticipantsComeBackAsWritten) {
    // This address is 402 characters long and the other lists are short or empty. With
    // neighbouring rows this different, anything carried over from one row to the next would show
    // up in the comparison.
    const std::string long_email = std::string(400, 'l') + "@x";
    const std::vector<std::vector<Address>> lists = {
        {},
        {Address::with_name("Ann Lee", "ann@x"), Address{std::nullopt, "bob@x"}, Address::with_name("", "c@x")},
        {Address{std::nullopt, "bob@x"}, Address::with_name("Jürgen Müller", long_email)},
        {Address::with_name("Q \"Quote\"", "q@x"), Address{std::nullopt, "r@x"}},
        {Address::with_name("Ann Lee", "ann@x")},
    };
    std::vector<Thread> threads;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const std::string id = "t" + std::to_string(i);
        threads.push_back(thread(id, {message("m" + std::to_string(i), id, Time(100 + i))}));
        threads.back().participants = lists[i];
    }
    upsert(threads);
    auto listed = run(store_->list_threads(kAcct, std::nullopt));
    ASSERT_TRUE(listed.has_value()) << listed.error().display();
    ASSERT_EQ(listed->size(), lists.size());
    for (const auto& t : *listed) {
        // The dates grow with the index, so the list comes back as t4 down to t0. The index is
        // taken from the digits of the id and not from the position.
        const std::size_t i = std::stoul(t.id.str().substr(1));
        SCOPED_TRACE(t.id.str());
        EXPECT_EQ(t.participants.to_vector(), lists[i]);
        // This pins the stored text itself: it must be exactly what to_json writes for the list,
        // not merely something that reads back equal.
        EXPECT_EQ(sql_text("SELECT participants_json FROM threads WHERE id = '" + t.id.str() + "'"),
                  core::types::to_json(lists[i]));
    }
}

// Stored participants read the same whatever the spelling of their JSON; text that is
// not a list of addresses gives no one.
TEST_F(Messages, StoredParticipantsReadTheSameWhateverTheirSpelling) {
    const Address ann = Address::with_name("Ann", "ann@x");
    const Address bob{std::nullopt, "bob@x"};
    // A missing name reads like a null one, so {"email":"bob@x"} gives bob. There is no partial
    // result: the text cut off after Ann's entry gives an empty list, although her entry by itself
    // could be read.
    struct Case {
        const char* json;
        std::vector<Address> want;
    } cases[] = {
        {R"([])", {}},
        {R"([{"name":"Ann","email":"ann@x"},{"name":null,"email":"bob@x"}])", {ann, bob}},
        {R"([{"name":null,"email":"bob@x"},{"name":"Ann","email":"ann@x"}])", {bob, ann}},
        {R"([ {"email":"ann@x","name":"Ann"}, {"email":"bob@x"} ])", {ann, bob}},
        {R"([{"name":"Ann","email":"ann@x"},{"name":"B \"b\"","email":"bob@x"}])",
         {ann, Address::with_name("B \"b\"", "bob@x")}},
        {R"([{"name":"Ann","email":"ann@x"},)", {}},
        {R"([{"name":"Ann","email":"ann@x"}] x)", {}},
        {R"({"name":"Ann","email":"ann@x"})", {}},
        {R"([{"name":"Ann"}])", {}},
    };
    upsert({thread("t1", {message("m1", "t1", 100)})});
    for (const auto& k : cases) {
        SCOPED_TRACE(k.json);
        sql("UPDATE threads SET participants_json = '" + std::string(k.json) + "'");
        auto listed = run(store_->list_threads(kAcct, std::nullopt));
        ASSERT_TRUE(listed.has_value()) << listed.error().display();
        // The thread must still be listed when its participants can't be read; just the field is
        // empty.
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ((*listed)[0].participants.to_vector(), k.want);
    }
}

// A whole list of a label on a fair share of the threads walks them all and keeps those
// whose labels name it; a rarer label asks the label index. Either way the list is the
// same: a label whose id is the start of another's is not taken for it, and labels
// spelled with escapes are read as labels.
TEST_F(Messages, AWholeLabelListIsTheSameWhateverShareOfThreadsCarriesIt) {
    // Of the eight threads seven carry INBOX, three Label_1 and one Label_12, which gives shares
    // on both sides of the choice between walking the threads and asking the label index. The
    // dates are 1000 - i, so t1 is the newest and the expected lists run upwards.
    std::vector<Thread> threads;
    for (int i = 1; i <= 8; ++i) {
        std::vector<std::string> labels;
        if (i != 8) labels.push_back("INBOX");
        if (i <= 3) labels.push_back("Label_1");
        if (i == 4) labels.push_back("Label_12");
        const std::string id = "t" + std::to_string(i);
        threads.push_back(thread(id, {message("m" + std::to_string(i), id, 1000 - i)}, labels));
    }
    upsert(threads);
    sql(R"(UPDATE threads SET label_ids_json = '["INBOX"]' WHERE id = 't5')");
    // These updates change the JSON text and leave the thread_labels rows alone. They must name
    // the same labels as before, here INBOX and Label_12 with blanks added, or the two sources
    // would disagree and the result would depend on which one the list reads.
    sql(R"(UPDATE threads SET label_ids_json = '[ "INBOX" , "Label_12" ]' WHERE id = 't4')");
    auto of = [](std::initializer_list<int> ids) {
        std::vector<std::string> out;
        for (int i : ids) out.push_back("a@example.com/t" + std::to_string(i));
        return out;
    };
    // "Label_" is the start of two stored ids and "BOX" the end of another. Both must give an
    // empty list, which a plain substring search in the JSON text would not.
    struct Case {
        const char* label;
        std::optional<std::size_t> limit;
        std::vector<std::string> expected;
    } cases[] = {
        {"INBOX", std::nullopt, of({1, 2, 3, 4, 5, 6, 7})},
        {"INBOX", 2, of({1, 2})},
        {"Label_1", std::nullopt, of({1, 2, 3})},
        {"Label_12", std::nullopt, of({4})},
        {"Label_", std::nullopt, {}},
        {"BOX", std::nullopt, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.label << " " << (k.limit ? std::to_string(*k.limit) : "-"));
        EXPECT_EQ(listed(kAcct, LabelId(k.label), k.limit), k.expected);
    }
}

// The data version moves on with every committed change of the stored data, be it the
// store's own write or another program's on the same file, and with nothing else.
class DataVersion : public FileStore {};

TEST_F(DataVersion, MovesOnWithEveryCommittedChangeAndOnlyThen) {
    store::Store& s = *store_;
    // The thread is stored before the steps begin, so the label change has a row to alter and the
    // later write repeats contents that are already there.
    const std::vector<Thread> one{thread("t1", {message("m1", "t1", 100)})};
    ASSERT_TRUE(run(s.upsert_threads(kAcct, one)).has_value());
    // A second connection to the store's file plays the other program, which is why this test runs
    // on a file store.
    auto other = connect(db_path());
    // The steps run in order on one store. The label change counts as a change because t1 still
    // carries INBOX at that point; the same call for a thread that is not stored touches no row
    // and must leave the version alone. Writing the thread moves the version whatever its
    // contents: what counts is that rows are written.
    struct Step {
        const char* what;
        std::function<void()> act;
        bool moves;
    } steps[] = {
        {"nothing", [] {}, false},
        {"a list read", [&] { ASSERT_TRUE(run(s.list_threads(kAcct, LabelId("INBOX"))).has_value()); }, false},
        {"a write that changes no row",
         [&] { ASSERT_TRUE(run(s.modify_labels_local(kAcct, ThreadId("nowhere"), {}, {LabelId("INBOX")}))); },
         false},
        {"a label change", [&] { ASSERT_TRUE(run(s.modify_labels_local(kAcct, ThreadId("t1"), {}, {LabelId("INBOX")}))); },
         true},
        {"a thread written", [&] { ASSERT_TRUE(run(s.upsert_threads(kAcct, one)).has_value()); }, true},
        {"another program's change",
         [&] { ASSERT_TRUE(other->exec("UPDATE threads SET subject = 'elsewhere'").has_value()); }, true},
        {"another program's read", [&] { (void)query_int(*other, "SELECT COUNT(*) FROM threads"); }, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The version is read afresh before each step and compared just for being different, so
        // the test fixes neither its values nor the size of a move.
        const std::uint64_t before = s.data_version();
        step.act();
        EXPECT_EQ(s.data_version() != before, step.moves);
    }
}

TEST_F(Messages, TheDataVersionOfAnInMemoryStoreMovesOnWithItsWrites) {
    const std::uint64_t before = store_->data_version();
    // Two reads in a row must agree, since asking for the version must not move it.
    EXPECT_EQ(store_->data_version(), before);
    upsert({thread("t1", {message("m1", "t1", 100)})});
    EXPECT_NE(store_->data_version(), before);
}

TEST_F(Messages, MalformedJsonColumnsReadAsEmptyValues) {
    upsert({thread("t1", {message("m1", "t1", 100)})});
    // The planted values cover text that is not JSON, an empty text, JSON that is cut off, and,
    // with '[1]', valid JSON of the wrong shape. Reads turn each of them into an empty value; an
    // upsert that has to merge a stored attachment list is stricter and fails, as
    // AFailingThreadRollsBackTheWholeBatch shows.
    sql("UPDATE threads SET participants_json = 'not json', label_ids_json = ''");
    sql("UPDATE messages SET from_json = '{', to_json = 'x', attachments_json = '[1]'");
    auto listed = run(store_->list_threads(kAcct, std::nullopt));
    ASSERT_TRUE(listed.has_value()) << listed.error().display();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE((*listed)[0].participants.empty());
    EXPECT_TRUE((*listed)[0].label_ids.empty());
    auto got = get("t1");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->messages[0].from.email, "");
    EXPECT_FALSE(got->messages[0].from.name.has_value());
    EXPECT_TRUE(got->messages[0].to.empty());
    EXPECT_TRUE(got->messages[0].attachments.empty());
}

TEST_F(Messages, AWrongTypedColumnFailsTheRead) {
    upsert({thread("t1", {message("m1", "t1", 100)})});
    // SQLite keeps a text it can't convert even in a number column, so the update succeeds and the
    // mismatch comes to light when the row is read. Unlike malformed JSON it fails the whole list.
    sql("UPDATE threads SET message_count = 'many'");
    auto listed = run(store_->list_threads(std::nullopt, std::nullopt));
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().kind(), core::AppError::Kind::Database);
}

TEST_F(Messages, UpsertMergesStoredBodiesAndAttachments) {
    Thread first = thread("t1", {message("m1", "t1", 100, "plain one"), message("m2", "t1", 200, "plain two"),
                                 message("m3", "t1", 300, "plain three")});
    first.messages[0].body_html = "<p>one</p>";
    first.messages[0].attachments = {Attachment{"2", "a.pdf", "application/pdf", 10}};
    first.messages[1].attachments = {Attachment{"2", "b.pdf", "application/pdf", 20}};
    upsert({first});

    // A later sync brings the messages as headers only.
    Thread later = thread("t1", {message("m1", "t1", 100), message("m2", "t1", 200), message("m3", "t1", 300)});
    // Each message tests another part of the merge: m1 brings neither body nor attachments and
    // keeps what is stored, m2 brings an attachment list, m3 an HTML body. The two bodies are
    // replaced as a pair, so a text body is not left standing beside a newer HTML body it may not
    // match.
    later.messages[1].attachments = {Attachment{"3", "new.txt", "text/plain", 5}};
    later.messages[2].body_html = "<p>html only</p>";
    upsert({later});

    auto got = get("t1");
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->messages.size(), 3u);
    const auto& m1 = got->messages[0];
    EXPECT_EQ(m1.body_text, "plain one");
    EXPECT_EQ(m1.body_html, "<p>one</p>");
    ASSERT_EQ(m1.attachments.size(), 1u);
    EXPECT_EQ(m1.attachments[0].filename, "a.pdf");
    // Bodies kept, but the attachment list it came with wins.
    const auto& m2 = got->messages[1];
    EXPECT_EQ(m2.body_text, "plain two");
    ASSERT_EQ(m2.attachments.size(), 1u);
    EXPECT_EQ(m2.attachments[0].filename, "new.txt");
    // An HTML-only body replaces both stored bodies.
    const auto& m3 = got->messages[2];
    EXPECT_FALSE(m3.body_text.has_value());
    EXPECT_EQ(m3.body_html, "<p>html only</p>");

    // The full-text rows follow the messages as written.
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM messages_fts"), 3);
    // The index must hold the merged text and not the incoming one: m1 and m2 arrived without
    // bodies the second time and still match "plain". The text body of m3 is gone, so its
    // full-text row holds an empty string and no longer matches.
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'plain'"), 2);
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM messages_fts WHERE message_id = 'm3' AND body_text = ''"), 1);
}

TEST_F(Messages, UpsertWithFewerMessagesRemovesTheRestAndTheirFullTextRows) {
    upsert({thread("t1", {message("m1", "t1", 100, "alpha"), message("m2", "t1", 200, "beta")})});
    // The list a thread is written with is its whole list, so m1 goes because it is not named. m2
    // arrives without a body and keeps "beta", which must also stay searchable.
    upsert({thread("t1", {message("m2", "t1", 200)})});
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM messages"), 1);
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'alpha'"), 0);
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'beta'"), 1);
    // An empty list removes the messages and their full-text rows, but the thread's own row stays.
    upsert({thread("t1", {})});
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM messages"), 0);
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM messages_fts"), 0);
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM threads"), 1);
}

// Every message row has exactly one full-text row, of its own rowid and values, and
// the full-text index agrees with its rows.
void expect_full_text_follows_messages(store::db::Connection& c) {
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM messages_fts"), query_int(c, "SELECT COUNT(*) FROM messages"));
    // The join has to find as many pairs as there are messages. Together with the equal totals
    // above, that rules out a missing, a surplus and a stale full-text row. A message without a
    // text body is indexed with an empty string, hence the coalesce.
    EXPECT_EQ(query_int(c,
                        "SELECT COUNT(*) FROM messages m JOIN messages_fts f ON f.rowid = m.rowid WHERE "
                        "f.account_id = m.account_id AND f.message_id = m.id AND f.thread_id = m.thread_id AND "
                        "f.subject = m.subject AND f.snippet = m.snippet AND f.body_text = coalesce(m.body_text, '')"),
              query_int(c, "SELECT COUNT(*) FROM messages"));
    // This is FTS5's own command form: an insert into the column named like the table adds no row
    // but runs a check, and the statement fails if the index and its content disagree.
    EXPECT_TRUE(c.exec("INSERT INTO messages_fts(messages_fts) VALUES ('integrity-check')").has_value());
}

TEST_F(Messages, AMessageStoredAgainUnderAnotherThreadTakesItsFullTextRowAlong) {
    upsert({thread("t1", {message("m0", "t1", 100, "stays"), message("m1", "t1", 200, "wanders")})});
    // The write brings t2 and does not mention t1, so the store has to find by itself that m1
    // already has a row under another thread. A leftover there would make the search return t1 as
    // well.
    upsert({thread("t2", {message("m1", "t2", 300, "wanders")})});
    auto found = run(store_->search("wanders", std::nullopt));
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].id.str(), "t2");
    {
        auto c = store_->pool()->get();
        expect_full_text_follows_messages(**c);
    }

    // The message now belongs to t2, so deleting t2 must take it out of the index too, even though
    // it was first stored under t1.
    ASSERT_TRUE(run(store_->delete_threads(kAcct, {ThreadId("t2")})).has_value());
    found = run(store_->search("wanders", std::nullopt));
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM messages_fts WHERE message_id = 'm1'"), 0);
}

TEST_F(Messages, FullTextRowsFollowTheMessagesWhateverTheShapeOfTheWrite) {
    // Each inner list of writes is one upsert call, and the calls run in order. The cases leave
    // open which version of a message wins; they ask just that rows and index agree afterwards.
    struct Case {
        const char* what;
        std::vector<std::vector<Thread>> writes;
    };
    auto t1 = [](std::vector<Message> ms) { return thread("t1", std::move(ms)); };
    auto t2 = [](std::vector<Message> ms) { return thread("t2", std::move(ms)); };
    // In the case of the message listed under t2 but naming t1, t1 is already stored by the first
    // write, so the foreign key holds. Naming a thread that is not stored would fail the whole
    // write instead.
    const Case cases[] = {
        {"the same thread twice in one write",
         {{t1({message("m1", "t1", 1, "one"), message("m2", "t1", 2, "two")}), t1({message("m1", "t1", 1, "uno")})}}},
        {"one message in two threads of one write",
         {{t1({message("m1", "t1", 1, "one")}), t2({message("m1", "t2", 2, "eins")})}}},
        {"a message moved from a thread the write does not bring",
         {{t1({message("m1", "t1", 1, "one"), message("m2", "t1", 2, "two")})},
          {t2({message("m2", "t2", 3, "two")})}}},
        {"a message listed under a thread it does not belong to",
         {{t1({message("m1", "t1", 1, "one")})},
          {t2({message("m2", "t1", 2, "stray")}), t1({message("m1", "t1", 1, "one")})}}},
        {"the same message twice in one thread", {{t1({message("m1", "t1", 1, "one"), message("m1", "t1", 2, "again")})}}},
        {"a thread written again with fewer messages",
         {{t1({message("m1", "t1", 1, "one"), message("m2", "t1", 2, "two")})}, {t1({message("m2", "t1", 2)})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one store, so rows left from one would count in the next. The threads go
        // last because messages refer to them by a foreign key.
        sql("DELETE FROM messages_fts; DELETE FROM messages; DELETE FROM thread_labels; DELETE FROM threads");
        for (const auto& w : c.writes) upsert(w);
        auto conn = store_->pool()->get();
        expect_full_text_follows_messages(**conn);
    }
}

TEST_F(Messages, FullTextSenderIsNameAndAddressOrAddressAlone) {
    // m1 keeps the fixture's sender, with name and address. An empty name counts as none in the
    // index, so m3 gives the address alone, without a leading blank.
    Thread t = thread("t1", {message("m1", "t1", 1), message("m2", "t1", 2), message("m3", "t1", 3)});
    t.messages[1].from = Address{std::nullopt, "bare@x.org"};
    t.messages[2].from = Address::with_name("", "empty@x.org");
    upsert({t});
    auto c = store_->pool()->get();
    EXPECT_EQ(query_text(**c, "SELECT sender FROM messages_fts WHERE message_id = 'm1'"), "Ann Smith ann@example.com");
    EXPECT_EQ(query_text(**c, "SELECT sender FROM messages_fts WHERE message_id = 'm2'"), "bare@x.org");
    EXPECT_EQ(query_text(**c, "SELECT sender FROM messages_fts WHERE message_id = 'm3'"), "empty@x.org");
    // The JSON column spells an absent name as null and does not leave the key out.
    EXPECT_EQ(query_text(**c, "SELECT from_json FROM messages WHERE id = 'm2'"),
              R"({"name":null,"email":"bare@x.org"})");
}

TEST_F(Messages, AFailingThreadRollsBackTheWholeBatch) {
    upsert({thread("t0", {message("m0", "t0", 1, "old")})});
    // The second thread's message names a thread that is not stored: the foreign key fails.
    std::vector<Thread> batch = {thread("t1", {message("m1", "t1", 1)}), thread("t2", {message("m2", "elsewhere", 1)})};
    auto r = run(store_->upsert_threads(kAcct, batch));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), core::AppError::Kind::Database);
    // t1 was valid and came before the failing thread, yet it must not stay: the one thread and
    // the one full-text row left are those of t0.
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM threads"), 1);
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM messages_fts"), 1);

    // So does a failure far down a long list, after many threads before it were written.
    std::vector<Thread> long_batch;
    for (int i = 1; i <= 450; ++i) {
        const std::string id = "l" + std::to_string(i);
        // The last of the 450 messages names a thread that is not stored. The 449 threads before
        // it are valid and must vanish with it, leaving the counts at the one row of t0.
        long_batch.push_back(thread(id, {message("lm" + std::to_string(i), i == 450 ? "elsewhere" : id, i)}));
    }
    r = run(store_->upsert_threads(kAcct, long_batch));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM threads"), 1);
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM messages"), 1);
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM messages_fts"), 1);

    // A malformed stored attachment list fails the upsert before anything is written.
    sql("UPDATE messages SET attachments_json = '[{\"id\":1}]'");
    // The incoming m0 has no attachments, so the stored list would have to be kept, and it can't
    // be read because its id is a number. The error is of kind Parse, not Database, and the label
    // SENT must not have replaced INBOX.
    r = run(store_->upsert_threads(kAcct, {thread("t0", {message("m0", "t0", 1)}, {"SENT"})}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), core::AppError::Kind::Parse);
    EXPECT_EQ(names(get("t0")->label_ids), (std::vector<std::string>{"INBOX"}));
}

TEST_F(Messages, ModifyLabelsUpdatesThreadMessagesAndFlags) {
    upsert({thread("t1", {message("m1", "t1", 1, "x", {"INBOX", "UNREAD"}), message("m2", "t1", 2, "y", {"INBOX"})},
                   {"INBOX", "UNREAD"})});
    // Adding INBOX, which is already there, and removing ABSENT, which is not, must change
    // nothing. What remains of {INBOX, UNREAD} is INBOX and STARRED, without a second INBOX.
    auto r = run(store_->modify_labels_local(kAcct, ThreadId("t1"), label_ids({"STARRED", "INBOX"}),
                                             label_ids({"UNREAD", "ABSENT"})));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    auto t = get("t1");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(names(t->label_ids), (std::vector<std::string>{"INBOX", "STARRED"}));
    // The thread's flags follow its new labels: without UNREAD it is read, and with STARRED it is
    // starred.
    EXPECT_FALSE(t->unread);
    EXPECT_TRUE(t->starred);
    for (const auto& m : t->messages) {
        EXPECT_EQ(names(m.label_ids), (std::vector<std::string>{"INBOX", "STARRED"}));
        EXPECT_FALSE(m.unread);
        EXPECT_FALSE(m.starred);  // the message flag is not derived
        EXPECT_TRUE(m.body_text.has_value());
    }
    // Listing by the new label shows that the change reached what the label filter reads, not just
    // the thread's own record.
    EXPECT_EQ(listed(kAcct, LabelId("STARRED")), (std::vector<std::string>{"a@example.com/t1"}));
    // The full text still follows the messages.
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM messages_fts"), 2);
    {
        auto conn = store_->pool()->get();
        expect_full_text_follows_messages(**conn);
    }

    // A stored attachment list that cannot be read back does not stop a label change.
    sql("UPDATE messages SET attachments_json = '[{\"id\":1}]' WHERE id = 'm2'");
    r = run(store_->modify_labels_local(kAcct, ThreadId("t1"), {}, label_ids({"INBOX"})));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(names(get("t1")->label_ids), (std::vector<std::string>{"STARRED"}));
    // The stored text must stay exactly as it was: a label change may neither repair nor drop an
    // attachment list it can't read.
    EXPECT_EQ(sql_text("SELECT attachments_json FROM messages WHERE id = 'm2'"), R"([{"id":1}])");

    // A thread that is not stored: success, nothing written.
    r = run(store_->modify_labels_local(kAcct, ThreadId("ghost"), label_ids({"INBOX"}), {}));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM threads"), 1);
}

TEST_F(Messages, DeleteRemovesEveryRowOfTheThreadAndItsState) {
    upsert({thread("t1", {message("m1", "t1", 1, "gone")}), thread("t2", {message("m2", "t2", 2, "stays")})});
    // The state row is put in by hand so that there is something to remove besides the messages,
    // labels and index rows.
    sql("INSERT INTO thread_state VALUES ('a@example.com', 't1', 'snoozed', 99, 1)");
    // An id that is not stored is no error and does not keep t1, named in the same call, from
    // being deleted.
    auto r = run(store_->delete_threads(kAcct, {ThreadId("t1"), ThreadId("never-stored")}));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_FALSE(get("t1").has_value());
    EXPECT_TRUE(get("t2").has_value());
    for (const char* q : {"SELECT COUNT(*) FROM thread_state", "SELECT COUNT(*) FROM messages WHERE thread_id = 't1'",
                          "SELECT COUNT(*) FROM thread_labels WHERE thread_id = 't1'",
                          "SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'gone'"}) {
        SCOPED_TRACE(q);
        EXPECT_EQ(sql_int(q), 0);
    }
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'stays'"), 1);
}

TEST_F(Messages, LabelsPerAccountAndMergedOverAccounts) {
    using core::types::LabelKind;
    ASSERT_TRUE(run(store_->upsert_labels(kAcct, {Label{LabelId("INBOX"), "Inbox", LabelKind::System},
                                                  Label{LabelId("Work"), "Work", LabelKind::User}}))
                    .has_value());
    ASSERT_TRUE(run(store_->upsert_labels(AccountId("b@x"), {Label{LabelId("INBOX"), "Inbox", LabelKind::System}}))
                    .has_value());
    // A later write replaces one label and keeps the others.
    ASSERT_TRUE(run(store_->upsert_labels(kAcct, {Label{LabelId("Work"), "Job", LabelKind::User}})).has_value());
    auto mine = run(store_->list_labels(kAcct));
    ASSERT_TRUE(mine.has_value());
    // Unlike the messages of a thread, labels missing from a later write stay: INBOX is still
    // there, and Work was renamed in place and not added a second time.
    ASSERT_EQ(mine->size(), 2u);
    auto all = run(store_->list_labels(std::nullopt));
    ASSERT_TRUE(all.has_value());
    // Three rows are stored, but the INBOX of both accounts counts as one label, so the merged
    // list has two.
    EXPECT_EQ(all->size(), 2u);
    for (const auto& l : *mine) {
        if (l.id.str() == "Work") {
            EXPECT_EQ(l.name, "Job");
            EXPECT_EQ(l.kind, LabelKind::User);
        } else {
            EXPECT_EQ(l.kind, LabelKind::System);
        }
    }
    // The lower-case text differs from the "System" that is recognised, so the label falls back to
    // User with no error.
    sql("UPDATE labels SET kind = 'system' WHERE id = 'INBOX'");
    mine = run(store_->list_labels(kAcct));
    for (const auto& l : *mine)
        EXPECT_EQ(l.kind, LabelKind::User) << "only the exact text \"System\" is a system label";
}

TEST_F(Messages, SyncCursorIsReplacedByTheLatestWrite) {
    // The outer value tells whether the read worked, the inner one whether a cursor is stored.
    // Having none yet is a success with an empty inner value, and so is the NULL column further
    // down.
    EXPECT_FALSE(run(store_->get_sync_cursor(kAcct))->has_value());
    ASSERT_TRUE(run(store_->set_sync_cursor(kAcct, "1:10")).has_value());
    ASSERT_TRUE(run(store_->set_sync_cursor(kAcct, "1:20")).has_value());
    EXPECT_EQ(*run(store_->get_sync_cursor(kAcct)), std::optional<std::string>("1:20"));
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM sync_state"), 1);
    sql("UPDATE sync_state SET last_history_id = NULL");
    EXPECT_FALSE(run(store_->get_sync_cursor(kAcct))->has_value());
}

TEST_F(Messages, ThreadsNeedingBodiesAreInboxThreadsWithABodilessMessage) {
    upsert({thread("full", {message("m1", "full", 400, "body")}),
            thread("new", {message("m2", "new", 300), message("m3", "new", 301, "b")}),
            thread("html", {message("m4", "html", 200)}), thread("archived", {message("m5", "archived", 500)}, {})});
    // An HTML body alone is enough, so this update takes "html" off the list. "archived" has no
    // body and the newest date, but no INBOX label either, and so stays out.
    sql("UPDATE messages SET body_html = '<p>' WHERE id = 'm4'");
    upsert({thread("older", {message("m6", "older", 100)})});
    auto ids = run(store_->threads_needing_bodies(kAcct, 10));
    ASSERT_TRUE(ids.has_value());
    std::vector<std::string> got;
    for (const auto& i : *ids) got.push_back(i.str());
    // One message without a body is enough: m3 of "new" has one and m2 does not. The order is
    // newest first, 301 before 100.
    EXPECT_EQ(got, (std::vector<std::string>{"new", "older"}));
    EXPECT_EQ(*run(store_->count_threads_needing_bodies(kAcct)), 2);
    // Zero asks for nothing and gives an empty list, while a negative limit means no limit and
    // gives both threads.
    EXPECT_TRUE(run(store_->threads_needing_bodies(kAcct, 0))->empty());
    EXPECT_EQ(run(store_->threads_needing_bodies(kAcct, -1))->size(), 2u);
    EXPECT_EQ(run(store_->threads_needing_bodies(kAcct, 1))->size(), 1u);
}

}  // namespace

namespace {

using namespace store_test;

// The compact reader takes plain text eight characters at a time: wherever a quote, a
// backslash, a control character or a character past ASCII falls in a string, it reads
// what the full reader reads, or leaves the text to it.
TEST(MessagesJson, AStringReadsAsTheFullReaderReadsItWhereverItsSpecialCharacterFalls) {
    // Besides valid escapes and whole UTF-8 characters the list has raw control characters and, at
    // its end, UTF-8 sequences that break off before their last byte. The test states no result
    // for them; it asks just that both readers treat them alike.
    const char* specials[] = {R"(\")", R"(\\)", R"(\u00fc)", "ü", "日本", "\t", "\n", "\x01", "\xc3", "\xe6\x97"};
    for (const char* special : specials) {
        // Up to 17 plain characters in front move the special one through two blocks of eight and
        // into a third, so it falls on the first, the last and each middle place of a block. The
        // nine characters after it leave more than a block of plain text to read on.
        for (std::size_t before = 0; before <= 17; ++before) {
            const std::string name = std::string(before, 'a') + special + std::string(9, 'b');
            const std::string text = R"([{"name":")" + name + R"(","email":"e@x"}])";
            SCOPED_TRACE(text);
            auto fast = store::messages::from_json<Address>(std::string_view(text));
            auto full = core::types::addresses_from_json(text);
            // Agreement covers refusal too: a text that one reader rejects must be rejected by the
            // other.
            ASSERT_EQ(fast.has_value(), full.has_value());
            if (fast) {
                EXPECT_EQ(*fast, *full);
            }
        }
    }
}

TEST(MessagesJson, ListsReadTheSameWhateverTheirSpelling) {
    struct Case {
        const char* text;
        std::vector<std::string> emails;  // empty with ok=false: an error
        bool ok;
    } cases[] = {
        {R"([{"name":"Ann","email":"a@x"},{"name":null,"email":"b@x"}])", {"a@x", "b@x"}, true},
        {R"([ {"email" : "a@x", "name":"Ann"} ])", {"a@x"}, true},
        {R"([{"name":"Q \"Q\"","email":"q@x"}])", {"q@x"}, true},
        {R"([{"name":"Jürgen Müller","email":"j@x"}])", {"j@x"}, true},
        {R"([])", {}, true},
        {R"([{"name":"Ann"}])", {}, false},
        {R"([{"name":null,"email":"a@x"}] x)", {}, false},
        {R"([{"name":null,"email":"a@x"},])", {}, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        auto r = store::messages::from_json<Address>(std::string_view(k.text));
        ASSERT_EQ(r.has_value(), k.ok);
        // Here text that can't be read is an error, also when entries before the bad spot were
        // fine. It is the store's thread reads, tested above, that turn it into an empty list.
        if (!r) continue;
        std::vector<std::string> emails;
        for (const auto& a : *r) emails.push_back(a.email);
        EXPECT_EQ(emails, k.emails);
    }
    // The cases above compare emails alone, so the names, with an escaped quote, an umlaut and a
    // null, are checked here.
    auto names_read = store::messages::from_json<Address>(std::string_view(
        R"([{"name":"Q \"Q\"","email":"q@x"},{"name":"Jürgen","email":"j@x"},{"name":null,"email":"n@x"}])"));
    ASSERT_TRUE(names_read.has_value());
    EXPECT_EQ((*names_read)[0].name, "Q \"Q\"");
    EXPECT_EQ((*names_read)[1].name, "Jürgen");
    EXPECT_FALSE((*names_read)[2].name.has_value());

    // In the raw string \t is two characters, a JSON escape; the expected value has a real tab, so
    // the escape must have been decoded.
    auto labels = store::messages::from_json<LabelId>(std::string_view(R"(["INBOX","Über\tuns"])"));
    ASSERT_TRUE(labels.has_value());
    EXPECT_EQ(names(*labels), (std::vector<std::string>{"INBOX", "Über\tuns"}));
    // No value at all and an empty text both mean an empty list, without an error. A list that is
    // begun and not closed is an error.
    EXPECT_TRUE(store::messages::from_json<LabelId>(std::nullopt)->empty());
    EXPECT_TRUE(store::messages::from_json<LabelId>(std::string_view(""))->empty());
    EXPECT_FALSE(store::messages::from_json<LabelId>(std::string_view("[\"a\"")).has_value());
}

}  // namespace
