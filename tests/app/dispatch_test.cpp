/*
 * Feeds actions to App::dispatch, as key presses would, and checks which view, selection, status
 * and pending chord result. The dispatch tests build an app with with_threads, where needed put a
 * pane and an overlay on it with show, and then send their actions. What an action does depends on
 * that pane and overlay: a modal overlay keeps it from the list underneath, while the help sheet
 * lets it through. Chords are the one case where a key's meaning hangs on the action before it, so
 * the order of the calls matters there. The last test is separate and pins the names of messages.
 */
#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace {

using app::ViewKind;
using app::command::Action;

// The rows get the ids "100", "101" and so on, so that an opened thread can be matched to its row.
// They exist only in the list, not in the store; n of 0 gives an empty list.
app::App with_threads(std::size_t n) {
    auto a = app_test::fresh_app();
    std::vector<core::types::Thread> rows;
    for (std::size_t i = 0; i < n; ++i) {
        core::types::Thread t;
        t.id = core::types::ThreadId(std::to_string(100 + i));
        t.account_id = core::types::AccountId("sample");
        rows.push_back(t);
    }
    a.show_list({}, std::move(rows));
    return a;
}

// The pane comes first because it becomes the base that the overlay opens over and returns to.
// Without an overlay the pane itself is the current view.
void show(app::App& a, ViewKind pane, std::optional<ViewKind> overlay = std::nullopt) {
    a.show_pane(pane);
    if (overlay) a.open_overlay(*overlay);
}

// The second g does not complete a chord but arms it anew, so the next key is again read as the
// second key of a chord.
TEST(Chords, GThenGKeepsTheChordArmed) {
    auto a = with_threads(3);
    a.dispatch(Action::character('g'));
    EXPECT_EQ(a.pending_chord, 'g');
    a.dispatch(Action::character('g'));
    EXPECT_EQ(a.pending_chord, 'g');
}

// A second key that completes no chord is used up without effect: the chord ends, and neither
// status nor view changes.
TEST(Chords, GThenAnUnknownKeyDoesNothingAndClears) {
    auto a = with_threads(3);
    a.status = "before";
    a.dispatch(Action::character('g'));
    a.dispatch(Action::character('x'));
    EXPECT_FALSE(a.pending_chord.has_value());
    EXPECT_EQ(a.status, "before");
    EXPECT_EQ(a.view_kind, ViewKind::Inbox);
}

// The app starts on another label so that the jump is visible. Besides switching the label, the
// action must load its threads, which shows as exactly one ThreadsLoaded.
TEST(Chords, GThenIGoesToTheInbox) {
    auto a = with_threads(3);
    a.current_label = core::types::LabelId("STARRED");
    a.dispatch(Action::character('g'));
    auto msgs = app_test::run(a.dispatch(Action::character('i')));
    EXPECT_EQ(a.current_label, core::types::LabelId("INBOX"));
    EXPECT_EQ(a.status, "Inbox");
    EXPECT_EQ(app_test::only<app::message::ThreadsLoaded>(msgs).size(), 1u);
}

// The calendar has no g chords, so g must leave nothing behind that would change the meaning of
// the next key.
TEST(Chords, GInTheCalendarArmsNothingSoCIsCompose) {
    auto a = with_threads(3);
    show(a, ViewKind::Calendar);
    a.dispatch(Action::character('g'));
    EXPECT_FALSE(a.pending_chord.has_value());
    // 'c' alone is Compose, which in the calendar opens a new event.
    a.dispatch(Action::character('c'));
    EXPECT_NE(a.view_kind, ViewKind::Compose);
}

// An action that is not a character ends the chord as well, not just a key that fails to match.
TEST(Chords, AnyOtherActionBetweenTheKeysEndsTheChord) {
    auto a = with_threads(3);
    a.dispatch(Action::character('g'));
    a.dispatch(Action::MoveDown);  // the arrow key
    EXPECT_FALSE(a.pending_chord.has_value());
    // Set to a label other than INBOX, so that a chord still armed would show up as a jump to the
    // inbox.
    a.current_label = core::types::LabelId("SENT");
    a.dispatch(Action::character('i'));  // alone 'i' does nothing
    EXPECT_EQ(a.current_label, core::types::LabelId("SENT"));
}

TEST(Chords, AClickBetweenTheKeysEndsTheChord) {
    auto a = with_threads(3);
    a.dispatch(Action::character('g'));
    a.update(app::message::ThreadClicked{a.threads[1].id});
    // A click is no key, but the thread it opens comes through update: the chord is
    // only kept for the very next action.
    a.dispatch(Action::Back);
    a.current_label = core::types::LabelId("SENT");
    a.dispatch(Action::character('i'));
    EXPECT_EQ(a.current_label, core::types::LabelId("SENT"));
}

// While a modal view is open, actions meant for the panes must not reach the list below it.
TEST(ModalGate, ModalViewsTakeOnlyEscape) {
    for (ViewKind modal :
         {ViewKind::Compose, ViewKind::Palette, ViewKind::Search, ViewKind::TodoEditor, ViewKind::EventEditor}) {
        SCOPED_TRACE(static_cast<int>(modal));
        auto a = with_threads(3);
        show(a, ViewKind::Inbox, modal);
        a.status = "before";
        // All actions go to the same app, and each would leave its own trace: MoveDown in the
        // selection, Archive in the number of threads, Mute in the status, g in the pending chord,
        // c and Help in the view.
        for (Action act : {Action(Action::MoveDown), Action(Action::Archive), Action(Action::Mute),
                           Action::character('g'), Action::character('c'), Action(Action::Help)}) {
            a.dispatch(act);
        }
        EXPECT_EQ(a.view_kind, modal);
        EXPECT_EQ(a.selection, 0u);
        EXPECT_EQ(a.status, "before");
        EXPECT_FALSE(a.pending_chord.has_value());
        EXPECT_EQ(a.threads.size(), 3u);
    }
}

// Escape takes away one layer. With an overlay open it closes that and keeps the pane below, so
// Compose over the reader returns to the reader; a bare pane goes back to the inbox, and the inbox
// stays.
TEST(Escape, ClosesTheTopMostOverlayOrMode) {
    struct Row {
        ViewKind base;
        std::optional<ViewKind> overlay;
        ViewKind after;
        ViewKind base_after;
    };
    const std::vector<Row> rows = {
        {ViewKind::Inbox, std::nullopt, ViewKind::Inbox, ViewKind::Inbox},
        {ViewKind::Reader, std::nullopt, ViewKind::Inbox, ViewKind::Inbox},
        {ViewKind::Reader, ViewKind::Compose, ViewKind::Reader, ViewKind::Reader},
        {ViewKind::Inbox, ViewKind::Palette, ViewKind::Inbox, ViewKind::Inbox},
        {ViewKind::Todos, ViewKind::Help, ViewKind::Todos, ViewKind::Todos},
        {ViewKind::Inbox, ViewKind::Blocklist, ViewKind::Inbox, ViewKind::Inbox},
        {ViewKind::Inbox, ViewKind::RemindPicker, ViewKind::Inbox, ViewKind::Inbox},
        {ViewKind::Calendar, ViewKind::Accounts, ViewKind::Calendar, ViewKind::Calendar},
        {ViewKind::Reader, ViewKind::Search, ViewKind::Reader, ViewKind::Reader},
        {ViewKind::Todos, std::nullopt, ViewKind::Inbox, ViewKind::Inbox},
        {ViewKind::Calendar, std::nullopt, ViewKind::Inbox, ViewKind::Inbox},
        {ViewKind::Todos, ViewKind::TodoEditor, ViewKind::Todos, ViewKind::Todos},
        // The event editor always returns to the calendar, whatever it was opened over.
        {ViewKind::Inbox, ViewKind::EventEditor, ViewKind::Calendar, ViewKind::Calendar},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message()
                     << static_cast<int>(r.base) << "/" << (r.overlay ? static_cast<int>(*r.overlay) : -1));
        auto a = with_threads(2);
        show(a, r.base, r.overlay);
        // All four drafts are filled whatever the row opens; the checks at the end then ask only
        // for the one that belongs to the closed overlay to be emptied.
        a.compose.to = "x@example.com";
        a.todo_draft.title = "draft";
        a.event_draft.title = "event";
        a.search_query = "query";
        (void)a.dispatch(Action::Escape);
        EXPECT_EQ(a.view_kind, r.after);
        EXPECT_EQ(a.base_view_kind, r.base_after);
        if (r.overlay == ViewKind::Compose) EXPECT_EQ(a.compose.to, "");
        if (r.overlay == ViewKind::TodoEditor) EXPECT_EQ(a.todo_draft, app::TodoDraft{});
        if (r.overlay == ViewKind::EventEditor) EXPECT_EQ(a.event_draft, core::calendar::EventDraft{});
        if (r.overlay == ViewKind::Search) EXPECT_EQ(a.search_query, "");
    }
}

// Mute answers with a status text in the panes and under the help sheet. The other overlays in the
// table take the action without passing it on, so the old status stays.
TEST(DispatchArms, MuteSaysUnavailableInPanesAndHelpOnly) {
    for (auto [base, overlay, says] : std::vector<std::tuple<ViewKind, std::optional<ViewKind>, bool>>{
             {ViewKind::Inbox, std::nullopt, true},
             {ViewKind::Reader, std::nullopt, true},
             {ViewKind::Inbox, ViewKind::Help, true},
             {ViewKind::Todos, std::nullopt, true},
             {ViewKind::Calendar, std::nullopt, true},
             {ViewKind::Inbox, ViewKind::Blocklist, false},
             {ViewKind::Inbox, ViewKind::Accounts, false},
             {ViewKind::Inbox, ViewKind::RemindPicker, false},
             {ViewKind::Inbox, ViewKind::Compose, false},
         }) {
        auto a = with_threads(1);
        show(a, base, overlay);
        a.status = "before";
        a.dispatch(Action::Mute);
        EXPECT_EQ(a.status, says ? "Not available in offline mode" : "before") << static_cast<int>(a.view_kind);
    }
}

// Moving down in the reader moves the selection and opens the newly selected thread with it, so
// that reader_thread and selection stay together.
TEST(DispatchArms, JInTheReaderOpensTheNextThreadAndStaysOnTheLast) {
    auto a = with_threads(2);
    show(a, ViewKind::Reader);
    a.dispatch(Action::MoveDown);
    EXPECT_EQ(a.selection, 1u);
    ASSERT_TRUE(a.reader_thread.has_value());
    EXPECT_EQ(a.reader_thread->id, a.threads[1].id);
    // On the last thread j reads it again rather than closing the reader.
    a.reader_thread.reset();
    // reader_thread was emptied just before, so finding it filled again proves that the action
    // opened the thread anew; the task that is not none is the work that goes with it.
    EXPECT_FALSE(a.dispatch(Action::MoveDown).is_none());
    EXPECT_EQ(a.selection, 1u);
    EXPECT_EQ(a.view_kind, ViewKind::Reader);
    ASSERT_TRUE(a.reader_thread.has_value());
    EXPECT_EQ(a.reader_thread->id, a.threads[1].id);
}

// Four steps on three rows go 0, 1, 2, 2, 2: the selection stops at the last index, and a surplus
// step opens nothing.
TEST(DispatchArms, JOnTheLastRowOfTheListStaysThere) {
    auto a = with_threads(3);
    show(a, ViewKind::Inbox);
    for (int i = 0; i < 4; ++i) a.dispatch(Action::MoveDown);
    EXPECT_EQ(a.selection, 2u);
    EXPECT_EQ(a.view_kind, ViewKind::Inbox);
    EXPECT_FALSE(a.reader_thread.has_value());
}

TEST(DispatchArms, JUnderTheHelpSheetMovesTheThreadsNotTheTodos) {
    auto a = with_threads(3);
    a.todos.resize(3);
    show(a, ViewKind::Todos, ViewKind::Help);
    a.dispatch(Action::MoveDown);
    EXPECT_EQ(a.selection, 1u);
    EXPECT_EQ(a.todo_selection, 0u);
}

// Row 0 stands for all accounts and the accounts follow from row 1, so the overlay has one row
// more than there are accounts. Actions on a single account have nothing to work on in row 0.
TEST(DispatchArms, AccountsOverlayRowZeroIsAllAccounts) {
    auto a = with_threads(1);
    a.accounts = {{core::types::AccountId("a@x.org"), "a@x.org", "A"}};
    a.account_scope = core::types::AccountScope::of(core::types::AccountId("a@x.org"));
    show(a, ViewKind::Inbox, ViewKind::Accounts);
    a.status = "before";
    a.dispatch(Action::Trash);  // signs nobody out on row 0
    EXPECT_EQ(a.view_kind, ViewKind::Accounts);
    a.dispatch(Action::MoveDown);
    a.dispatch(Action::MoveDown);  // only one account: stays on row 1
    EXPECT_EQ(a.account_selection, 1u);
    a.dispatch(Action::MoveUp);
    (void)a.dispatch(Action::Open);
    EXPECT_EQ(a.view_kind, ViewKind::Inbox);
}

TEST(DispatchArms, OpenOnAnAccountsRowScopesTheListsToIt) {
    using core::types::AccountId;
    using core::types::AccountScope;
    struct Row {
        std::size_t row;
        AccountScope scope;
    };
    for (const Row& r : {Row{0, AccountScope::all()}, Row{1, AccountScope::of(AccountId("a@x.org"))},
                         Row{2, AccountScope::of(AccountId("b@x.org"))}}) {
        SCOPED_TRACE(r.row);
        auto a = with_threads(1);
        a.accounts = {{AccountId("a@x.org"), "a@x.org", "A"}, {AccountId("b@x.org"), "b@x.org", "B"}};
        // The scope starts at the first account, so rows 0 and 2 have to change it. The overlay
        // still opens on row 0, which is why r.row steps down reach the wanted row.
        a.account_scope = AccountScope::of(AccountId("a@x.org"));
        show(a, ViewKind::Inbox, ViewKind::Accounts);
        for (std::size_t i = 0; i < r.row; ++i) a.dispatch(Action::MoveDown);
        (void)a.dispatch(Action::Open);
        EXPECT_EQ(a.view_kind, ViewKind::Inbox);
        EXPECT_EQ(a.account_scope, r.scope);
    }
}

// A digit picks a reminder only while the picker is open; over the plain inbox it must change
// neither status nor view.
TEST(DispatchArms, ADigitOutsideTheRemindPickerDoesNothing) {
    auto a = with_threads(1);
    a.status = "before";
    a.dispatch(Action::remind_choice(3));
    EXPECT_EQ(a.status, "before");
    EXPECT_EQ(a.view_kind, ViewKind::Inbox);
}

// The action that stands for the picker also closes it when it is already open, just like Back.
// The picker's prompt must not stay behind in the status.
TEST(DispatchArms, BackOrHInThePickerClosesItAndRestoresTheInboxStatus) {
    for (Action act : {Action(Action::Back), Action(Action::Remind)}) {
        auto a = with_threads(2);
        // The status is put together from the label's name and the number of threads, here "Inbox"
        // and 2, so the label has to be known to the app.
        a.labels = {{core::types::LabelId("INBOX"), "Inbox", core::types::LabelKind::System}};
        show(a, ViewKind::Inbox, ViewKind::RemindPicker);
        a.status = "Remind me…";
        a.dispatch(act);
        EXPECT_EQ(a.view_kind, ViewKind::Inbox);
        EXPECT_EQ(a.status, "Inbox · 2");
    }
}

// The leftovers of an earlier use, set up here, must not survive: opening starts with an empty
// query, all commands and the first row.
TEST(DispatchArms, PaletteOpensWithTheWholeCatalogueAndFocus) {
    auto a = with_threads(1);
    a.palette_query = "old";
    a.palette_matches.clear();
    a.palette_selection = 4;
    auto t = a.dispatch(Action::OpenPalette);
    EXPECT_EQ(a.view_kind, ViewKind::Palette);
    EXPECT_EQ(a.palette_query, "");
    // The size of the whole command catalogue; it has to be adjusted whenever a command is added
    // or removed.
    EXPECT_EQ(a.palette_matches.size(), 37u);
    EXPECT_EQ(a.palette_selection, 0u);
    // The single Operate action is the one that puts the focus into the palette's input.
    ASSERT_EQ(t.actions().size(), 1u);
    EXPECT_EQ(t.actions()[0].kind, kit::detail::Action::Kind::Operate);
}

// The palette is modal but has a list of its own, so the arrows must still work in it: from row 0
// two steps down and one up end on row 1.
TEST(DispatchArms, ArrowsOverThePaletteMoveItsSelection) {
    auto a = with_threads(1);
    a.dispatch(Action::OpenPalette);
    // Routed to the palette's own selection, not swallowed by the modal gate.
    a.dispatch(Action::MoveDown);
    a.dispatch(Action::MoveDown);
    EXPECT_EQ(a.palette_selection, 2u);
    a.dispatch(Action::MoveUp);
    EXPECT_EQ(a.palette_selection, 1u);
    EXPECT_EQ(a.view_kind, ViewKind::Palette);
}

// Logs and the end-to-end tests tell messages apart by these names.
TEST(MessageNames, EachKindIsNamedAsItIsCalled) {
    namespace m = app::message;
    // The name depends on the kind of message alone, so default contents will do; WindowClosed is
    // merely given an id to hold.
    const std::pair<app::Message, std::string_view> cases[] = {
        {m::SelectNext{}, "SelectNext"},
        {m::AccountTaskAborted{}, "AccountTaskAborted"},
        {m::SnoozesProcessed{}, "SnoozesProcessed"},
        {m::ModelsInspected{}, "ModelsInspected"},
        {m::WindowClosed{kit::WindowId::unique()}, "WindowClosed"},
        {m::BlockedLoaded{}, "BlockedLoaded"},
        {m::Noop{}, "Noop"},
    };
    for (const auto& [message, name] : cases) EXPECT_EQ(m::name(message), name);
}

}  // namespace
