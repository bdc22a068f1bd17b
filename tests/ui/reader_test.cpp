// The reader: size and preview texts, dates in the local zone, and a thread drawn for
// real (order, header, cards, attachments, quoted text, invitations, presses).

#include "ui/reader.h"

#include <gtest/gtest.h>

#include "kit/describe.h"
#include "support/mail_builders.h"
#include "ui/support/views.h"

namespace {

using namespace view_test;
using core::calendar::CalendarInvite;
using core::calendar::EventTime;
using core::calendar::InviteMethod;
using core::calendar::ResponseStatus;
using core::types::Attachment;
using core::types::Message;
using core::types::MessageId;
namespace m = app::message;

Message message(std::string id, Address from, std::optional<std::string> body, std::int64_t date = kNow - 3600) {
    Message msg = test_support::message(std::move(id), "", date);
    msg.from = std::move(from);
    msg.body_text = std::move(body);
    msg.snippet = "snippet of " + msg.id.value;
    return msg;
}

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(SizeText, ByteKilobyteMegabyteSteps) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "0 B"},           {1023, "1023 B"},    {1024, "1 KB"},      {2047, "1 KB"},
        {1048575, "1023 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"}, {10 * 1048576ull, "10.0 MB"},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(ui::reader::size_text(bytes), want) << bytes;
}

TEST(Preview, FirstWrittenLineElseTheSnippetCutAtNinety) {
    const std::string ninety = repeat("é", 89) + "z";  // 90 characters, 179 bytes
    struct Case {
        const char* what;
        std::optional<std::string> body;
        std::string snippet;
        std::string want;
    };
    const std::vector<Case> cases{
        {"first line the sender wrote", "\n  \r\n  Hello there  \r\nsecond\n\nOn Mon, Ann wrote:\n> old", "s",
         "Hello there"},
        {"90 characters shown whole", ninety, "s", ninety},
        {"91 characters cut to 90", ninety + "!", "s", ninety + "…"},
        {"91 multibyte characters cut on a character", repeat("日", 91), "s", repeat("日", 90) + "…"},
        {"a body that starts with a quote is not split", "  \n> quoted first\nthen new", "s", "> quoted first"},
        {"invisible characters only", "\u200b\u200e\u2060", "Tom &amp; Jerry", "Tom & Jerry"},
        {"blank body", " \r\n\t", "from the &lt;snippet&gt;", "from the <snippet>"},
        {"no body", std::nullopt, "just\u200b the snippet", "just the snippet"},
        {"invisible marks removed from the body", "Hi\u200b there\n", "s", "Hi there"},
    };
    for (const auto& c : cases) {
        Message msg = message("m", Address{std::nullopt, "a@x.org"}, c.body);
        msg.snippet = c.snippet;
        EXPECT_EQ(ui::reader::preview(msg), c.want) << c.what;
    }
}

TEST(AbsoluteDate, LocalTimeWithUnpaddedDayAndHour) {
    // kNow is 11:00 in Tokyo; 00:05 UTC on 2026-03-01 is 09:05 there.
    const auto* tokyo = core::calendar::find_zone(kZone);
    EXPECT_EQ(ui::reader::absolute_date(kNow, tokyo), "Tue, Mar 10 · 11:00");
    EXPECT_EQ(ui::reader::absolute_date(1772323500, tokyo), "Sun, Mar 1 · 9:05");
    EXPECT_EQ(ui::reader::absolute_date(std::int64_t{1} << 60, tokyo), "");
}

TEST(DisplayName, NameWhenPresentEvenEmpty) {
    EXPECT_EQ(ui::reader::display_name(Address::with_name("Ann &amp; Co\u200b", "ann@x.org")), "Ann & Co");
    EXPECT_EQ(ui::reader::display_name(Address::with_name("", "ann@x.org")), "");
    EXPECT_EQ(ui::reader::display_name(Address{std::nullopt, "ann@x.org"}), "ann@x.org");
}

// Whether some drawn text holds `part` (a text of several lines is drawn as one).
bool shows(const kit_test::Drawing& d, const std::string& part) {
    for (const auto& t : d.all())
        if (t.find(part) != std::string::npos) return true;
    return false;
}

// The texts drawn after the subject: the header's meta row.
std::vector<std::string> meta_row(const kit_test::Drawing& d) {
    const auto all = d.all();
    if (all.size() < 4) return all;
    return {all.begin() + 1, all.begin() + 4};
}

class Reader : public ::testing::Test {
protected:
    void SetUp() override {
        Thread t = thread("t1", "Plans for &quot;Q3&quot;", {Address::with_name("Ann Lee", "ann@x.org")});
        t.message_count = 3;
        t.last_message_date = kNow;
        t.messages = {message("m1", Address::with_name("Ann Lee", "ann@x.org"), "First words\n", kNow - 7200),
                      message("m2", Address::with_name("Bob Stone", "bob@y.org"), "Second words\n", kNow - 3600),
                      message("m3", Address::with_name("Cy Young", "cy@z.org"), "Third words\n", kNow)};
        app.reader_thread = t;
        app.base_view_kind = app.view_kind = app::ViewKind::Reader;
    }
    Message& msg(std::size_t i) { return app.reader_thread->messages[i]; }
    kit_test::Drawing draw() {
        h.show(ui::reader::view(app));
        return h.drawing();
    }

    app::App app = make_app();
    ViewHarness h{{1000, 1400}};
};

TEST_F(Reader, NoThreadAsksForOne) {
    app.reader_thread.reset();
    auto d = draw();
    EXPECT_EQ(d.all(), std::vector<std::string>{"Select a thread to read."});
}

TEST_F(Reader, HeaderAndNewestFirst) {
    auto d = draw();
    EXPECT_TRUE(d.has("Plans for \"Q3\""));
    // The meta row: count, dot, date.
    EXPECT_EQ(meta_row(d), (std::vector<std::string>{"3 messages", "·", "Tue, Mar 10 · 11:00"}));
    EXPECT_FALSE(d.has("Starred"));
    // Collapsed lines, newest at the top.
    const double cy = d.find("Cy Young")->rect.top();
    const double bob = d.find("Bob Stone")->rect.top();
    const double ann = d.find("Ann Lee")->rect.top();
    EXPECT_LT(d.find("Plans for \"Q3\"")->rect.top(), cy);
    EXPECT_LT(cy, bob);
    EXPECT_LT(bob, ann);
    EXPECT_TRUE(d.has("Third words"));

    // One message: no count and no dot before the date; a starred thread says so.
    app.reader_thread->message_count = 1;
    app.reader_thread->starred = true;
    d = draw();
    EXPECT_EQ(meta_row(d), (std::vector<std::string>{"Tue, Mar 10 · 11:00", "·", "Starred"}));
    const auto p = ui::theme::palette_of(app.theme_choice);
    EXPECT_TRUE(same_colour(d.find("Starred")->colour, p.star));

    // A subject of invisible characters and spaces.
    app.reader_thread->subject = " \u200b\u200f ";
    d = draw();
    EXPECT_TRUE(d.has("(no subject)"));

    // The compose form goes between the header and the newest message.
    const double before = draw().find("Cy Young")->rect.top();
    app.view_kind = app::ViewKind::Compose;
    d = draw();
    EXPECT_GT(d.find("Cy Young")->rect.top(), before + 360);
}

TEST_F(Reader, ACollapsedLineCutsItsPreviewAndKeepsTheDateWhole) {
    msg(1).body_text = repeat("a long first line of the message ", 3);
    for (float width : {1000.0f, 600.0f}) {
        SCOPED_TRACE(width);
        h.ui.resize({width, 1400});
        auto d = draw();
        const auto date = d.find("Tue, Mar 10 · 10:00");
        ASSERT_TRUE(date.has_value());
        EXPECT_LT(date->rect.height(), 24);  // one line, not a letter per line
        EXPECT_LE(date->rect.right(), width);
        const auto name = d.find("Bob Stone");
        ASSERT_TRUE(name.has_value());
        EXPECT_NEAR(name->rect.center().y(), date->rect.center().y(), 2);
        // The preview is drawn cut, and ends before the date.
        bool cut = false;
        for (const auto& t : d.lines())
            if (t.text.rfind("a long first line", 0) == 0 && t.text.ends_with("…")) {
                cut = true;
                EXPECT_LE(t.rect.right(), date->rect.left());
            }
        EXPECT_TRUE(cut);
    }
}

// The texts made when the thread came are shown; a body changed since is shown as it is now.
TEST_F(Reader, ShowsTheTextsMadeWhenTheThreadCameOrTheBodyAsItIsNow) {
    app::remake(app.reader_texts, *app.reader_thread);
    app.expanded.insert(MessageId("m3"));
    msg(2).body_text = "Changed words\n\nOn Mon, Bob wrote:\n> Second words";
    msg(0).body_text = "Changed first words\n";
    auto d = draw();
    EXPECT_TRUE(d.has("Changed words"));
    EXPECT_TRUE(d.has("• • •   Show quoted text"));
    EXPECT_FALSE(d.has("Third words"));
    EXPECT_TRUE(d.has("Changed first words"));
    EXPECT_FALSE(d.has("First words"));
    EXPECT_TRUE(d.has("Second words"));
}

// A collapsed line is built again only when what it shows changes, and then it is.
TEST_F(Reader, ACollapsedLineFollowsItsSenderPreviewAndTheme) {
    app::remake(app.reader_texts, *app.reader_thread);
    auto d = draw();
    EXPECT_TRUE(d.has("Second words"));
    msg(1).from = Address::with_name("Bea Stone", "bob@y.org");
    d = draw();
    EXPECT_TRUE(d.has("Bea Stone"));
    EXPECT_FALSE(d.has("Bob Stone"));
    msg(1).body_text = "Other words, longer\n";
    app::remake(app.reader_texts, *app.reader_thread);
    d = draw();
    EXPECT_TRUE(d.has("Other words, longer"));
    EXPECT_FALSE(d.has("Second words"));
    const auto before = d.find("Bea Stone")->colour;
    app.theme_choice = app.theme_choice == ui::theme::ThemeChoice::CatppuccinLatte
                           ? ui::theme::ThemeChoice::CatppuccinMocha
                           : ui::theme::ThemeChoice::CatppuccinLatte;
    d = draw();
    EXPECT_TRUE(same_colour(d.find("Bea Stone")->colour, ui::theme::palette_of(app.theme_choice).text));
    EXPECT_NE(d.find("Bea Stone")->colour, before);
}

// A long thread holds as widgets only the collapsed lines near the view; each line as
// tall as it lays itself out, the gap to the next as between any two blocks; scrolled
// to its end, the oldest lines are there, where they would be had all been built.
TEST_F(Reader, ALongThreadMakesOnlyTheCollapsedLinesInView) {
    auto& t = *app.reader_thread;
    t.messages.clear();
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        t.messages.push_back(message("m" + n, Address::with_name("Sender " + n, "s@x.org"), "Words of " + n + "\n",
                                     kNow - 60 * (200 - i)));
    }
    t.message_count = 200;
    app.expanded.insert(MessageId("m199"));
    app::remake(app.reader_texts, t);
    h.show(ui::reader::view(app));

    // The senders' names drawn, in tree order.
    auto senders = [](const std::vector<kit::Described>& nodes) {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].kind == "text" && nodes[i].text.rfind("Sender ", 0) == 0) out.push_back(i);
        return out;
    };
    auto nodes = kit::describe(h.ui);
    const auto held = senders(nodes);
    ASSERT_GE(held.size(), 20u);
    EXPECT_LT(held.size(), 60u);
    EXPECT_EQ(nodes[held[0]].text, "Sender 199");  // the card's header
    EXPECT_EQ(nodes[held[1]].text, "Sender 198");
    // A line is a button around a row of texts.
    auto line_of = [&](std::size_t text) -> const kit::Described& { return nodes[*nodes[*nodes[text].parent].parent]; };
    for (std::size_t k = 2; k < held.size(); ++k) {
        const kit::Described& line = line_of(held[k]);
        ASSERT_EQ(line.kind, "button");
        EXPECT_FLOAT_EQ(line.bounds.height, nodes[held[k]].bounds.height + 16);
        EXPECT_NEAR(line.bounds.y - line_of(held[k - 1]).bounds.bottom(), 12, 0.01);
    }

    const auto area = kit::find_kind(nodes, "scrollable")[0]->bounds;
    h.send(kit::event::MouseMoved{{area.x + 10, area.y + 10}});
    h.send(kit::event::WheelScrolled{{0, -20000}});
    kit::Renderer r;
    h.ui.relayout(r);
    nodes = kit::describe(h.ui);
    const auto end = senders(nodes);
    ASSERT_FALSE(end.empty());
    EXPECT_EQ(kit::find_text(nodes, "Sender 100"), nullptr);  // passed over, never near the view
    EXPECT_EQ(nodes[end.back()].text, "Sender 0");
    EXPECT_TRUE(h.drawing().has("Sender 0"));
    // The lines never built took as much room as those built: the oldest ends where the
    // content does, its padding below it.
    EXPECT_NEAR(line_of(end.back()).bounds.bottom(), area.bottom() - 24, 0.01);
}

TEST_F(Reader, PressingLinesAndCardHeadersToggles) {
    draw();
    h.click_text("Bob Stone");
    app.expanded.insert(MessageId("m2"));
    draw();
    h.click_text("<bob@y.org>");
    auto got = h.take();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& msg : got) {
        ASSERT_TRUE(std::holds_alternative<m::MessageToggled>(msg));
        EXPECT_EQ(std::get<m::MessageToggled>(msg).message_id.value, "m2");
    }
}

TEST_F(Reader, CardRecipientsAndAttachments) {
    auto& two = msg(1);
    two.from = Address::with_name("", "bob@y.org");
    two.to = {Address::with_name("Ann Lee", "ann@x.org"), Address{std::nullopt, "me@x.org"}};
    two.cc = {Address::with_name("Cy", "cy@z.org")};
    two.attachments = {Attachment{"2", "report.pdf", "application/pdf", 1048576},
                       Attachment{"", "inline.png", "image/png", 10}, Attachment{"3", "notes.txt", "text/plain", 1023}};
    app.expanded.insert(MessageId("m2"));
    auto d = draw();
    // A sender with an empty name still shows the address.
    EXPECT_TRUE(d.has("<bob@y.org>"));
    EXPECT_TRUE(d.has("to Ann Lee, me@x.org  ·  cc Cy")) << ::testing::PrintToString(d.all());
    EXPECT_TRUE(d.has("📎  report.pdf  ·  1.0 MB")) << ::testing::PrintToString(d.all());
    EXPECT_TRUE(d.has("📎  notes.txt  ·  1023 B"));
    for (const auto& line : d.all()) EXPECT_EQ(line.find("inline.png"), std::string::npos) << line;
    h.click_text("📎  notes.txt  ·  1023 B");
    auto got = h.take();
    ASSERT_EQ(got.size(), 1u);
    const auto& clicked = std::get<m::AttachmentClicked>(got[0]);
    EXPECT_EQ(clicked.message_id.value, "m2");
    EXPECT_EQ(clicked.attachment, two.attachments[2]);

    // Only unlisted attachments: no block and no space for it; only Cc: no "to".
    const double divider_gap = [&] {
        two.attachments = {Attachment{"", "inline.png", "image/png", 10}};
        two.to.clear();
        auto d2 = draw();
        EXPECT_TRUE(d2.has("cc Cy"));
        return d2.find("Second words")->rect.top() - d2.find("cc Cy")->rect.top();
    }();
    two.attachments.clear();
    auto d3 = draw();
    EXPECT_DOUBLE_EQ(d3.find("Second words")->rect.top() - d3.find("cc Cy")->rect.top(), divider_gap);
}

TEST_F(Reader, QuotedPartFoldsAwayBehindItsToggle) {
    msg(2).body_text = "Sounds good.\n\nOn Mon, Ann wrote:\n> the old words";
    app.expanded.insert(MessageId("m3"));
    auto d = draw();
    EXPECT_TRUE(d.has("Sounds good."));
    EXPECT_FALSE(shows(d, "> the old words"));
    h.click_text("• • •   Show quoted text");
    auto got = h.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<m::QuotedToggled>(got[0]).message_id.value, "m3");

    app.quoted_shown.insert(MessageId("m3"));
    d = draw();
    EXPECT_TRUE(d.has("• • •   Hide quoted text"));
    EXPECT_TRUE(shows(d, "> the old words"));

    // A body that starts with a quote is shown whole, without a toggle.
    msg(2).body_text = "\n> quoted first\nthen new";
    d = draw();
    EXPECT_TRUE(d.has("> quoted first"));
    EXPECT_TRUE(d.has("then new"));
    EXPECT_FALSE(d.has("• • •   Hide quoted text"));
    EXPECT_FALSE(d.has("• • •   Show quoted text"));
}

TEST_F(Reader, BodylessCards) {
    struct Case {
        std::optional<std::string> body;
        std::string snippet;
        std::vector<std::string> shown;
        std::vector<std::string> not_shown;
    };
    const std::vector<Case> cases{
        {std::nullopt, "a &amp; b", {"a & b", "No full body available — showing preview."}, {"(empty message)"}},
        {"  \n ", "  ", {"(empty message)"}, {"No full body available — showing preview."}},
    };
    app.expanded.insert(MessageId("m3"));
    for (const auto& c : cases) {
        msg(2).body_text = c.body;
        msg(2).snippet = c.snippet;
        auto d = draw();
        for (const auto& s : c.shown) EXPECT_TRUE(d.has(s)) << s;
        for (const auto& s : c.not_shown) EXPECT_FALSE(d.has(s)) << s;
    }
}

CalendarInvite invitation(InviteMethod method) {
    CalendarInvite inv;
    inv.method = method;
    inv.summary = "Planning &amp; review";
    inv.start = EventTime{kNow, false, std::nullopt};
    inv.end = EventTime{kNow + 3600, false, std::nullopt};
    inv.location = "Room 4";
    inv.organizer = core::calendar::Attendee{"org@x.org", std::string(), ResponseStatus::Accepted, false, true};
    inv.attendees = {core::calendar::Attendee{"a@x.org"}, core::calendar::Attendee{"b@x.org"}};
    return inv;
}

TEST_F(Reader, InvitationCardAndItsAnswers) {
    app.expanded.insert(MessageId("m3"));
    app.thread_invites[MessageId("m3")] = invitation(InviteMethod::Request);
    auto d = draw();
    EXPECT_TRUE(d.has("Invitation"));
    EXPECT_TRUE(d.has("Planning & review"));
    const auto& start = *app.thread_invites[MessageId("m3")].start;
    const auto& end = *app.thread_invites[MessageId("m3")].end;
    EXPECT_TRUE(d.has(start.format_full(app.settings.local_tz()) + " – " + end.format_time(app.settings.local_tz())))
        << ::testing::PrintToString(d.all());
    EXPECT_TRUE(d.has("Room 4"));
    EXPECT_TRUE(d.has("Organizer: org@x.org"));  // an empty name shows the address
    EXPECT_TRUE(d.has("2 guest(s)"));
    EXPECT_FALSE(d.has("You responded: Maybe"));
    h.click_text("No");
    auto got = h.take();
    ASSERT_EQ(got.size(), 1u);
    const auto& rsvp = std::get<m::RsvpClicked>(got[0]);
    EXPECT_EQ(rsvp.message_id.value, "m3");
    EXPECT_EQ(rsvp.choice, provider::RsvpChoice::No);

    // After answering "Maybe": that button alone takes the primary fill.
    app.invite_responses[MessageId("m3")] = ResponseStatus::Tentative;
    d = draw();
    h.send(kit::event::MouseMoved{{1, 1}});  // no button hovered
    d = h.drawing();
    EXPECT_TRUE(d.has("You responded: Maybe"));
    const auto yes = d.fill_behind("Yes"), maybe = d.fill_behind("Maybe"), no = d.fill_behind("No");
    EXPECT_NE(maybe, yes);
    EXPECT_EQ(yes, no);

    // An all-day invitation with an end shows the start alone.
    auto& inv = app.thread_invites[MessageId("m3")];
    inv.start = EventTime{1773100800, true, std::nullopt};
    inv.end = EventTime{1773187200, true, std::nullopt};
    d = draw();
    EXPECT_TRUE(d.has(inv.start->format_full(app.settings.local_tz()))) << ::testing::PrintToString(d.all());

    // Cancelled: the notice and no buttons, though an answer was recorded.
    inv.method = InviteMethod::Cancel;
    d = draw();
    EXPECT_TRUE(d.has("This event was canceled."));
    for (const char* s : {"Yes", "Maybe", "No", "You responded: Maybe"}) EXPECT_FALSE(d.has(s)) << s;
}

}  // namespace
