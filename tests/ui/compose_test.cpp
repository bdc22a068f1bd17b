// The compose form and the remind picker drawn offscreen and driven by clicks and keys.

#include "ui/compose.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "kit/describe.h"
#include "ui/remind.h"
#include "ui/support/views.h"

namespace {

using namespace view_test;
namespace m = app::message;
using kit::Key;
using kit::Modifiers;
using kit::Named;

// Sets id and address to the same string, so a test can compare a message's account_id directly
// with the text the picker draws.
core::types::Account account(std::string id) {
    core::types::Account a;
    a.id = core::types::AccountId(id);
    a.email = id;
    return a;
}

// Each test gets its own app state and harness. A test writes to app, calls show() to build the
// form from it, sends input through h and reads the published messages with take(). Nothing here
// feeds those messages back into app, so the form changes only when a test edits app itself.
class ComposeForm : public ::testing::Test {
protected:
    // Call it again after changing app: a drawing returned earlier still describes the form as it
    // was then.
    kit_test::Drawing show() {
        h.show(ui::compose::fields(app, 240));
        return h.drawing();
    }
    void key(Named k, Modifiers mods = {}, std::string text = {}) {
        h.send(kit::event::KeyPressed{Key::named(k), mods, std::move(text)});
    }
    // Passes the character both as the key and as the text it produces, because a key press
    // carries the two separately.
    void type(std::string c) { h.send(kit::event::KeyPressed{Key::character(c), {}, c}); }
    app::App app = make_app();
    ViewHarness h{{800, 600}};
};

// The heading follows thread_id and the From row follows the number of accounts, so the table
// varies the two independently. With one account the row stays away even though a sender is set.
TEST_F(ComposeForm, HeadingAndSenderRow) {
    struct Case {
        const char* name;
        std::vector<std::string> accounts;
        std::optional<std::string> from;
        bool reply;
        std::string heading;
        bool from_row;
        std::optional<std::string> shown_sender;
    };
    const std::vector<Case> cases{
        {"new message, no account", {}, std::nullopt, false, "New message", false, std::nullopt},
        {"reply, one account", {"a@x.org"}, "a@x.org", true, "Reply", false, std::nullopt},
        {"two accounts, the chosen one shown", {"a@x.org", "b@y.org"}, "b@y.org", false, "New message", true,
         "b@y.org"},
        {"two accounts, an unlisted sender", {"a@x.org", "b@y.org"}, "gone@z.org", true, "Reply", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases run on one app. Without this reset and the one of compose below, the thread id
        // of the second case would still be set in the third and turn its heading into "Reply".
        app.accounts.clear();
        for (const auto& id : c.accounts) app.accounts.push_back(account(id));
        app.compose = {};
        if (c.from) app.compose.from = core::types::AccountId(*c.from);
        if (c.reply) app.compose.thread_id = core::types::ThreadId("t1");
        auto d = show();
        EXPECT_TRUE(d.has(c.heading));
        EXPECT_EQ(d.has("From"), c.from_row);
        for (const auto& id : c.accounts) EXPECT_EQ(d.has(id), c.shown_sender == id) << id;
    }
}

TEST_F(ComposeForm, PickerListsAccountsInOrder) {
    app.accounts = {account("a@x.org"), account("b@y.org")};
    show();
    h.click_text("From");  // nothing: a label
    EXPECT_TRUE(h.take().empty());
    // The picker is found by its kind, as the text it shows depends on the selected sender.
    auto described = kit::describe(h.ui);
    auto picker = std::find_if(described.begin(), described.end(), [](const auto& n) { return n.kind == "pick_list"; });
    ASSERT_NE(picker, described.end());
    // The first click opens the list and the second picks from it. Only the pick publishes, hence
    // a single message for both clicks.
    h.click(picker->bounds.center());
    h.click_text("b@y.org");
    auto got = h.take();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<m::ComposeFromChanged>(got[0]));
    EXPECT_EQ(std::get<m::ComposeFromChanged>(got[0]).account_id, "b@y.org");
}

TEST_F(ComposeForm, BodyKeys) {
    show();
    // Clicking the placeholder puts the focus in the body. The take() after it throws away
    // whatever the click published, so that the indexes below count key presses alone.
    h.click_text("Write your message…");
    h.take();
    key(Named::Enter);
    key(Named::Enter, Modifiers{.control = true});
    key(Named::Escape);
    auto got = h.take();
    ASSERT_EQ(got.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<m::ComposeBodyEdited>(got[0]));
    // Plain Enter reaches the app as an editor action, a line break. Only with Control does it
    // submit.
    EXPECT_TRUE(std::holds_alternative<kit::editor::Enter>(std::get<m::ComposeBodyEdited>(got[0]).action));
    EXPECT_TRUE(std::holds_alternative<m::ComposeSubmitted>(got[1]));
    EXPECT_TRUE(std::holds_alternative<m::ComposeDiscarded>(got[2]));
}

TEST_F(ComposeForm, TabMovesThroughTheFields) {
    // Gives the To field a text that can be clicked, which is where the tab order starts.
    app.compose.to = "a@x.org";
    show();
    h.click_text("a@x.org");
    h.take();
    std::vector<std::string> typed;
    // Reduces a message to a short tag so the whole walk can be compared as one list. The body has
    // no text in its tag because its message holds an editor action. The explicit std::string
    // keeps the return types of the lambda equal.
    auto edited = [&](const app::Message& msg) {
        if (auto* c = std::get_if<m::ComposeCcChanged>(&msg)) return "cc:" + c->text;
        if (auto* s = std::get_if<m::ComposeSubjectChanged>(&msg)) return "subject:" + s->text;
        if (auto* t = std::get_if<m::ComposeToChanged>(&msg)) return "to:" + t->text;
        if (std::holds_alternative<m::ComposeBodyEdited>(msg)) return std::string("body");
        return std::string("other");
    };
    for (const char* field : {"cc", "subject", "body"}) {
        SCOPED_TRACE(field);
        key(Named::Tab);
        type("z");
        auto got = h.take();
        // Exactly one message for Tab and "z" together also shows that Tab publishes nothing and
        // types nothing.
        ASSERT_EQ(got.size(), 1u);
        typed.push_back(edited(got[0]));
    }
    key(Named::Tab, Modifiers{.shift = true});
    type("z");
    auto back = h.take();
    ASSERT_EQ(back.size(), 1u);
    typed.push_back(edited(back[0]));
    // The second visit to the subject gives "subject:z" and not "subject:zz", because the first
    // "z" was never written to app.compose.
    EXPECT_EQ(typed, (std::vector<std::string>{"cc:z", "subject:z", "body", "subject:z"}));
}

TEST_F(ComposeForm, ButtonsSendAndDiscard) {
    show();
    h.click_text("Send");
    h.click_text("Discard");
    auto got = h.take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<m::ComposeSubmitted>(got[0]));
    EXPECT_TRUE(std::holds_alternative<m::ComposeDiscarded>(got[1]));
}

TEST(RemindPicker, EightChoicesEachItsDigit) {
    ViewHarness h{{800, 600}};
    h.show(ui::remind::view());
    const std::vector<std::string> choices{"In 1 hour",    "In 3 hours", "This evening", "Tomorrow morning",
                                           "This weekend", "Next week",  "In 2 weeks",   "In 1 month"};
    auto d = h.drawing();
    EXPECT_TRUE(d.has("Remind me…"));
    EXPECT_TRUE(d.has("Esc to cancel"));
    // Marks the end of the list: eight choices, so there is no ninth digit.
    EXPECT_FALSE(d.has("9"));
    for (std::size_t i = 0; i < choices.size(); ++i) {
        SCOPED_TRACE(choices[i]);
        EXPECT_TRUE(d.has(std::to_string(i + 1)));
        h.click_text(choices[i]);
        auto got = h.take();
        ASSERT_EQ(got.size(), 1u);
        const auto* a = std::get_if<m::Action>(&got[0]);
        ASSERT_NE(a, nullptr);
        // Choices are numbered from 1, so "In 1 hour" at index 0 must send 1 and "In 1 month" at
        // index 7 must send 8.
        EXPECT_EQ(a->action, app::command::Action::remind_choice(static_cast<std::uint8_t>(i + 1)));
    }
}

}  // namespace
