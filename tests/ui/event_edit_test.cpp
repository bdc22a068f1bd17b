// The event editor card drawn for real: its wording for a new and an existing event, the
// calendars it offers, the placeholders that follow "All day", and which inputs save on
// Enter.

#include <gtest/gtest.h>

#include "ui/event_edit.h"
#include "ui/support/views.h"

namespace {

using namespace view_test;
namespace m = app::message;
namespace ev = kit::event;

// The fields are given by position, so their order must match the struct. Only id, name and role
// vary between the calendars of these tests.
core::calendar::Calendar calendar(std::string id, std::string name, std::string role) {
    return core::calendar::Calendar{"acc-1", std::move(id), std::move(name), std::nullopt, false, std::move(role), true};
}

// Tests set up app.event_draft and app.calendars, draw the card with show() and read what the
// input published. The messages are not applied to app, so a test that needs their effect has to
// write it into the draft.
class EventEditor : public ::testing::Test {
protected:
    kit_test::Drawing show() {
        h.show(ui::event_edit::view(app));
        return h.drawing();
    }
    // Sends the release as well as the press, so one call is a complete key stroke.
    void press_enter() {
        h.send(ev::KeyPressed{kit::Key::named(kit::Named::Enter), {}, "\r"});
        h.send(ev::KeyReleased{kit::Key::named(kit::Named::Enter), {}});
    }
    app::App app = make_app();
    ViewHarness h;
};

TEST_F(EventEditor, NewAndExistingEventsReadDifferently) {
    struct Case {
        const char* name;
        std::optional<std::string> id;
        const char* heading;
        const char* submit;
        bool delete_button;
    };
    // The presence of an event id is the only thing that differs: it changes the heading and the
    // submit label and adds the Delete button.
    const Case cases[] = {
        {"new", std::nullopt, "New event", "Add  ↵", false},
        {"existing", "evt-1", "Edit event", "Save  ↵", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The app is shared by the cases, so the draft starts empty each time.
        app.event_draft = {};
        app.event_draft.event_id = c.id;
        auto d = show();
        EXPECT_TRUE(d.has(c.heading));
        EXPECT_TRUE(d.has(c.submit));
        EXPECT_EQ(d.has("Delete"), c.delete_button);
        for (const char* label : {"Title", "Calendar", "All day", "Start", "End", "Where", "Notes", "Guests"})
            EXPECT_TRUE(d.has(label)) << label;
        // Submitting and cancelling only publish messages and the card stays as drawn, so all its
        // buttons can be clicked in a row and checked in click order.
        h.click_text(c.submit);
        h.click_text("Cancel");
        if (c.delete_button) h.click_text("Delete");
        auto sent = h.take();
        ASSERT_EQ(sent.size(), c.delete_button ? 3u : 2u);
        EXPECT_TRUE(std::holds_alternative<m::EventEditorSubmitted>(sent[0]));
        EXPECT_TRUE(std::holds_alternative<m::EventEditorClosed>(sent[1]));
        if (c.delete_button) {
            EXPECT_TRUE(std::holds_alternative<m::EventDeleteClicked>(sent[2]));
        }
    }
}

TEST_F(EventEditor, OnlyCalendarsItCanWriteAreOffered) {
    // Only the exact roles "owner" and "writer" count as writable. "Shouting" has the role "Owner"
    // and must be left out, so the comparison respects case.
    app.calendars = {calendar("own", "Personal", "owner"), calendar("ro", "Holidays", "reader"),
                     calendar("team", "Team", "writer"), calendar("odd", "Shouting", "Owner"),
                     calendar("busy", "Free/busy", "freeBusyReader")};
    app.event_draft.calendar_id = "team";
    auto d = show();
    EXPECT_TRUE(d.has("Personal"));
    EXPECT_TRUE(d.has("Team"));
    for (const char* s : {"Holidays", "Shouting", "Free/busy"}) EXPECT_FALSE(d.has(s)) << s;
    EXPECT_FALSE(d.has("No writable calendar — reconnect the account for calendar access."));
    // "Team" is the draft's calendar, so this picks a different one. The message must carry the id
    // "own" and not the name shown.
    h.click_text("Personal");
    auto sent = h.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<m::EventCalendarChanged>(sent[0]).calendar_id, "own");

    // With just a reader calendar left there is nothing to offer, and the notice takes over.
    app.calendars = {calendar("ro", "Holidays", "reader")};
    EXPECT_TRUE(show().has("No writable calendar — reconnect the account for calendar access."));
}

TEST_F(EventEditor, PlaceholdersFollowAllDayAndTypedTextsStay) {
    auto d = show();
    const auto all = d.all();
    // One placeholder each for Start and End, both empty in a new draft.
    EXPECT_EQ(std::count(all.begin(), all.end(), "YYYY-MM-DD HH:MM"), 2);
    // The box sits right of the 72-px label column.
    const auto label = d.find("All day");
    ASSERT_TRUE(label);
    // From the label's left edge, 72 px cross the label column and another 16 reach into the box.
    // A label starting at 20 gives a click at 108, level with the label's middle.
    h.click({static_cast<float>(label->rect.left()) + 72 + 8 + 8, static_cast<float>(label->rect.center().y())});
    auto sent = h.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::get<m::EventAllDayToggled>(sent[0]).all_day);
    // The click only published the toggle, so the test sets the flag itself before drawing again.
    app.event_draft.all_day = true;
    app.event_draft.start = "2026-03-10";
    d = show();
    const auto now = d.all();
    EXPECT_EQ(std::count(now.begin(), now.end(), "YYYY-MM-DD"), 1);  // End; Start shows its text
    EXPECT_TRUE(d.has("2026-03-10"));
    EXPECT_FALSE(d.has("YYYY-MM-DD HH:MM"));
}

TEST_F(EventEditor, EnterSavesFromTheShortInputsOnly) {
    struct Case {
        const char* placeholder;
        bool submits;
    };
    // Start and End share one placeholder, so a single case stands for the date inputs.
    const Case cases[] = {
        {"What's the event?", true},         {"YYYY-MM-DD HH:MM", true}, {"Location (optional)", true},
        {"Description (optional)", false}, {"comma-separated emails", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.placeholder);
        show();
        h.click_text(c.placeholder);
        // Drops what the focusing click published, so only the effect of Enter is examined.
        h.take();
        press_enter();
        auto sent = h.take();
        // Looks for a submit among all messages, since Enter may also publish an edit in inputs
        // that accept it.
        const bool submitted = std::any_of(sent.begin(), sent.end(), [](const app::Message& msg) {
            return std::holds_alternative<m::EventEditorSubmitted>(msg);
        });
        EXPECT_EQ(submitted, c.submits);
    }
    // Typing goes to the draft's field of the focused input.
    show();
    h.click_text("comma-separated emails");
    h.send(ev::KeyPressed{kit::Key::character("a"), {}, "a"});
    auto sent = h.take();
    ASSERT_FALSE(sent.empty());
    // Takes the last message because the click before it was not drained and may have published
    // its own.
    ASSERT_TRUE(std::holds_alternative<m::EventGuestsChanged>(sent.back()));
    EXPECT_EQ(std::get<m::EventGuestsChanged>(sent.back()).text, "a");
}

}  // namespace
