// To-dos on a real store file: the list by scope, ticking, the editor's save with its
// account, ids and due dates, and the failures that must not lose the draft.

#include <gtest/gtest.h>

#include "app/todos.h"
#include "support/calendar_fixture.h"

namespace {

using app::ViewKind;
using app_test::run_all;
using app_test::settle;
using core::types::Todo;
namespace m = app::message;

// The tests drive the app through messages: update changes the state and returns a task, and
// settle carries that task through to its result. A test that holds the task back can look at the
// state in between.
class TodosTest : public app_test::AppTest {
protected:
    // An ASSERT inside a helper leaves the helper and not the test, so a failed write is reported
    // here while the test runs on. An empty account string stores a to-do that belongs to no
    // account.
    void put(const std::string& account, Todo t) {
        ASSERT_TRUE(platform::runtime::block_on(app.store.upsert_todo(account, std::move(t))).has_value());
    }
    // EXPECT is used because ASSERT works only in functions returning void; after a failed read
    // the list is empty. Without a scope the to-dos of different accounts come back together,
    // which the account test needs to find one filed under a@x.
    std::vector<Todo> stored(std::optional<core::types::AccountId> scope = std::nullopt) {
        auto r = platform::runtime::block_on(app.store.list_todos(std::move(scope)));
        EXPECT_TRUE(r.has_value());
        return r ? *r : std::vector<Todo>{};
    }
    // created_at has the fixed value 100, so an edit that gave the to-do a new creation time would
    // show.
    static Todo todo(std::string id, std::string title, bool done = false, std::optional<std::int64_t> due = {}) {
        Todo t;
        t.id = std::move(id);
        t.title = std::move(title);
        t.done = done;
        t.due_date = due;
        t.created_at = 100;
        return t;
    }
    // Types into the editor and submits, then delivers the save's result.
    void save_draft(const std::string& title, const std::string& due = "", const std::string& notes = "") {
        // The three fields are sent even when left out, as empty text. An edit that should keep
        // its due date or notes must therefore pass them in again, or the save clears them.
        app.update(m::TodoTitleChanged{title});
        app.update(m::TodoDueChanged{due});
        app.update(m::TodoNotesChanged{notes});
        settle(app, app.update(m::TodoEditorSubmitted{}));
    }
    // Keeps the order of the list, so comparing ids checks the sorting and not just which to-dos
    // are present.
    static std::vector<std::string> ids(const std::vector<Todo>& list) {
        std::vector<std::string> out;
        for (const auto& t : list) out.push_back(t.id);
        return out;
    }
};

TEST_F(TodosTest, ThePaneListsTheScopesToDosOpenFirstByDueDate) {
    put("a@x", todo("t1", "undated", false));
    put("a@x", todo("t2", "later", false, 2000));
    put("", todo("t3", "sooner, no account", false, 1000));
    put("a@x", todo("t4", "done", true, 10));
    put("b@x", todo("t5", "other account", false, 500));

    struct Case {
        const char* name;
        core::types::AccountScope scope;
        std::vector<std::string> expected;
    };
    // Open to-dos come by due date with undated ones after the dated, and done ones go last: t4
    // has the earliest due date, 10, and still ends both lists. The scope of one account leaves
    // out t5 but keeps t3, which has no account.
    const Case cases[] = {
        {"one account and the unassigned", core::types::AccountScope::of(core::types::AccountId("a@x")),
         {"t3", "t2", "t1", "t4"}},
        {"all accounts", core::types::AccountScope::all(), {"t5", "t3", "t2", "t1", "t4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.account_scope = c.scope;
        settle(app, app.open_todos());
        EXPECT_EQ(ids(app.todos), c.expected);
        EXPECT_EQ(app.view_kind, ViewKind::Todos);
        EXPECT_EQ(app.base_view_kind, ViewKind::Todos);
        // One to-do, t4, is done in both cases, so the open count is one less than the list: 3 and
        // then 4.
        EXPECT_EQ(app.status, "To Do · " + std::to_string(c.expected.size() - 1) + " open");
    }
}

TEST_F(TodosTest, AListArrivingUnderAnotherPaneLeavesTheStatus) {
    put("", todo("t1", "one"));
    app.show_pane(ViewKind::Calendar);
    app.status = "Calendar";
    // The list itself is still replaced, so the pane is up to date when it is opened; just the
    // status line belongs to the pane on screen.
    settle(app, app.reload_todos());
    EXPECT_EQ(app.todos.size(), 1u);
    EXPECT_EQ(app.status, "Calendar");
}

TEST_F(TodosTest, TickingFlipsDoneAtOnceAndInTheStore) {
    put("", todo("t1", "one"));
    settle(app, app.open_todos());
    // The task is held back here so that the next checks see the state before the store has been
    // written.
    auto task = app.update(m::TodoToggled{"t1"});
    // Shown before the store confirms it.
    EXPECT_TRUE(app.todos[0].done);
    EXPECT_EQ(app.todos[0].completed_at, now);
    settle(app, std::move(task));
    EXPECT_TRUE(stored()[0].done);

    // The second tick has to clear completed_at as well, or an open to-do would carry a completion
    // time.
    settle(app, app.update(m::TodoToggled{"t1"}));
    EXPECT_FALSE(app.todos[0].done);
    EXPECT_EQ(app.todos[0].completed_at, std::nullopt);
    EXPECT_EQ(stored()[0].completed_at, std::nullopt);
}

TEST_F(TodosTest, DeletingTheLastToDoLeavesTheSelectionAtZero) {
    put("", todo("t1", "one"));
    put("", todo("t2", "two"));
    settle(app, app.open_todos());
    app.todo_selection = 1;
    // The selection is an index. Index 1 is the last of two, so after the delete it would point
    // past the end and has to move to 0.
    settle(app, app.update(m::TodoDeleteRequested{app.todos[1].id}));
    EXPECT_EQ(app.todo_selection, 0u);
    auto task = app.update(m::TodoDeleteRequested{app.todos[0].id});
    EXPECT_TRUE(app.todos.empty());
    // On an empty list the last index, size minus one, would wrap around in unsigned arithmetic;
    // the selection must stay 0.
    EXPECT_EQ(app.todo_selection, 0u);
    EXPECT_EQ(app.status, "Deleted to-do");
    settle(app, std::move(task));
    EXPECT_TRUE(stored().empty());
}

TEST_F(TodosTest, ABlankTitleIsRefusedAndTheEditorKeepsTheDraft) {
    settle(app, app.open_todos());
    app.new_todo_editor();
    // The due date and the notes are valid, so the blank title is the sole reason for the refusal.
    save_draft("   \t ", "2026-06-01", "notes");
    EXPECT_EQ(app.status, "To-do needs a title");
    EXPECT_EQ(app.view_kind, ViewKind::TodoEditor);
    EXPECT_EQ(app.todo_draft.notes, "notes");
    EXPECT_TRUE(stored().empty());
}

TEST_F(TodosTest, SavingTrimsAndReadsTheDueDateAsLocalMidnight) {
    struct Case {
        const char* due;
        std::optional<std::int64_t> expected;
    };
    // A due date that cannot be read does not block the save: the to-do is stored without one. The
    // year needs four digits, and month and day take one or two. In winter Berlin is UTC+1, so
    // midnight of 15 January is 23:00 UTC on the 14th.
    const Case cases[] = {
        {" 2026-06-01 ", app_test::utc(2026, 5, 31, 22)},  // Berlin is UTC+2 in summer
        {"2026-01-15", app_test::utc(2026, 1, 14, 23)},
        // A month or a day written with one digit, as the date format reads it.
        {"2026-3-14", app_test::utc(2026, 3, 13, 23)},
        {"2026-03-4", app_test::utc(2026, 3, 3, 23)},
        {"2026-3-", std::nullopt},
        {"2026-003-14", std::nullopt},
        {"26-3-14", std::nullopt},
        {"2026-02-30", std::nullopt},
        {"tomorrow", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.due);
        app.show_pane(ViewKind::Todos);
        app.new_todo_editor();
        save_draft("  Pay   the bill  ", c.due, "  by card ");
        // Back on the pane the editor was opened from, which shows that the save went through even
        // with an unreadable date.
        ASSERT_EQ(app.view_kind, ViewKind::Todos);
        auto list = stored();
        auto it = std::find_if(list.begin(), list.end(), [&](const Todo& t) { return t.due_date == c.expected; });
        ASSERT_NE(it, list.end());
        // Trimming touches the ends alone; the three spaces inside the title stay.
        EXPECT_EQ(it->title, "Pay   the bill");
        EXPECT_EQ(it->notes, "by card");
        // Emptying the store again keeps the search by due date honest: several cases expect no
        // date, and a leftover from an earlier one would match.
        ASSERT_TRUE(platform::runtime::block_on(app.store.delete_todo(it->id)).has_value());
    }
}

TEST_F(TodosTest, AfterASaveTheStatusCountsTheOpenToDosWhereTheListIsShown) {
    struct Case {
        ViewKind pane;
        const char* status;
    };
    const Case cases[] = {
        {ViewKind::Todos, "To Do · 1 open"},
        {ViewKind::Inbox, "Saved to-do"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pane));
        app.show_pane(c.pane);
        app.new_todo_editor();
        save_draft("Pay the bill");
        ASSERT_EQ(app.view_kind, c.pane);
        EXPECT_EQ(app.status, c.status);
        // Without this the second case would start with a to-do already stored, and a count in the
        // status would no longer be 1.
        for (const auto& t : stored())
            ASSERT_TRUE(platform::runtime::block_on(app.store.delete_todo(t.id)).has_value());
    }
}

TEST_F(TodosTest, ADueDateWhoseMidnightIsSkippedStartsAtTheChange) {
    app.settings.zone = "America/Sao_Paulo";
    // 2018-11-04 00:00 did not happen there: the clocks went from 00:00 to 01:00 (UTC-2).
    app.new_todo_editor();
    save_draft("vote", "2018-11-04");
    auto list = stored();
    ASSERT_EQ(list.size(), 1u);
    // Midnight read with the old offset, UTC-3, is 03:00 UTC, the moment the clocks jumped and
    // showed 01:00.
    EXPECT_EQ(list[0].due_date, app_test::utc(2018, 11, 4, 3));
    // The way back must give the same day; an instant even one second earlier would show as 3
    // November.
    EXPECT_EQ(app::format_due_input(*list[0].due_date, app.settings.local_tz()), "2018-11-04");
}

TEST_F(TodosTest, AFailedSaveKeepsTheEditorOpenWithTheDraft) {
    settle(app, app.open_todos());
    app.new_todo_editor();
    // The table is dropped after the list was loaded and the editor opened, so the save is the
    // step that fails.
    auto drop = [](store::db::Connection& c) { return c.exec("DROP TABLE todos"); };
    ASSERT_TRUE(platform::runtime::block_on(app.store.with_conn(drop)).has_value());
    save_draft("Call the bank", "2026-06-01", "about the card");
    EXPECT_EQ(app.view_kind, ViewKind::TodoEditor);
    EXPECT_EQ(app.todo_draft.title, "Call the bank");
    EXPECT_EQ(app.todo_draft.notes, "about the card");
    // rfind with position 0 tests for a prefix; what follows is the store's own error text, which
    // is not pinned here.
    EXPECT_TRUE(app.status.rfind("Couldn't save to-do: ", 0) == 0) << app.status;
    // Once the draft is saved the user may try again.
    EXPECT_FALSE(app.editor_writes.todo_saving());
}

TEST_F(TodosTest, ASecondSubmitWhileTheFirstIsWrittenStoresOneToDo) {
    app.new_todo_editor();
    app.update(m::TodoTitleChanged{"once"});
    auto first = app.update(m::TodoEditorSubmitted{});
    // The second submit arrives while the first task has not run yet. It must return no task,
    // since a second write would store the same draft twice.
    auto second = app.update(m::TodoEditorSubmitted{});
    EXPECT_TRUE(second.is_none());
    EXPECT_EQ(app.view_kind, ViewKind::TodoEditor);  // open until the write succeeds
    settle(app, std::move(first));
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(app.view_kind, ViewKind::Inbox);
}

TEST_F(TodosTest, TwoToDosMadeInOneMillisecondAreBothKept) {
    // An older run already used this millisecond's id.
    put("", todo("todo:" + std::to_string(now * 1000 + 1), "from before"));
    // The clock does not move between the two saves, so an id made from the time alone would
    // repeat. upsert_todo would then replace a row instead of adding one, and the count of 3 would
    // drop.
    for (const char* title : {"first", "second"}) {
        app.new_todo_editor();
        save_draft(title);
    }
    auto list = stored();
    ASSERT_EQ(list.size(), 3u);
    std::set<std::string> titles;
    for (const auto& t : list) titles.insert(t.title);
    EXPECT_EQ(titles, (std::set<std::string>{"first", "second", "from before"}));
}

TEST_F(TodosTest, AccountOfANewToDoAndAnEditKeepsTheStoredOne) {
    core::types::Thread listed;
    listed.id = core::types::ThreadId("th1");
    listed.account_id = core::types::AccountId("a@x");
    app.show_list({}, {listed});
    // Source thread, scope and active account name three different accounts, so the account a
    // to-do ends up with tells which rule chose it.
    app.active_account = core::types::AccountId("c@x");

    struct Case {
        const char* name;
        std::optional<std::string> source;
        core::types::AccountScope scope;
        std::string expected_account;
    };
    // The account of a listed source thread comes first, then the single account in scope, then
    // the active account. In the first case a@x wins although the scope is b@x.
    const Case cases[] = {
        {"listed source thread", "th1", core::types::AccountScope::of(core::types::AccountId("b@x")), "a@x"},
        {"unknown thread, one account in scope", "gone", core::types::AccountScope::of(core::types::AccountId("b@x")),
         "b@x"},
        {"all accounts: the active one", std::nullopt, core::types::AccountScope::all(), "c@x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.account_scope = c.scope;
        app.new_todo_editor();
        if (c.source) app.todo_draft.source_thread_id = core::types::ThreadId(*c.source);
        save_draft(c.name);
        auto mine = stored(core::types::AccountId(c.expected_account));
        EXPECT_TRUE(std::any_of(mine.begin(), mine.end(), [&](const Todo& t) { return t.title == c.name; }));
    }

    // Editing the first one with the scope on another account leaves it where it was.
    app.account_scope = core::types::AccountScope::of(core::types::AccountId("c@x"));
    app.todos = stored();
    auto it = std::find_if(app.todos.begin(), app.todos.end(),
                           [](const Todo& t) { return t.title == "listed source thread"; });
    ASSERT_NE(it, app.todos.end());
    // With the thread list emptied, a@x can no longer be looked up through th1; the edit has to
    // take it from the stored to-do.
    app.show_list({}, {});
    app.open_todo_editor(it->id);
    save_draft("renamed");
    auto under_a = stored(core::types::AccountId("a@x"));
    EXPECT_TRUE(std::any_of(under_a.begin(), under_a.end(), [](const Todo& t) { return t.title == "renamed"; }));
}

TEST_F(TodosTest, EditingADoneToDoKeepsItsTimes) {
    // 23:00 UTC on 9 March is midnight of 10 March in Berlin, the day the draft shows below.
    Todo t = todo("t1", "done one", true, app_test::utc(2026, 3, 9, 23));
    t.completed_at = 555;
    put("", t);
    settle(app, app.open_todos());
    app.update(m::TodoClicked{"t1"});
    EXPECT_EQ(app.view_kind, ViewKind::TodoEditor);
    EXPECT_EQ(app.todo_draft.due, "2026-03-10");
    save_draft("done one, renamed", app.todo_draft.due);
    auto list = stored();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].done);
    // Still 555 and not the time of the edit: saving a done to-do does not complete it anew.
    EXPECT_EQ(list[0].completed_at, 555);
    EXPECT_EQ(list[0].created_at, 100);
    EXPECT_EQ(list[0].due_date, t.due_date);
}

TEST_F(TodosTest, KeepingTheSelectionVisible) {
    app.show_pane(ViewKind::Todos);
    EXPECT_TRUE(app.keep_todo_visible().is_none());  // empty list
    app.todos = {todo("a", "a")};
    // One operation with a to-do in the list and its pane on screen; an empty list or another pane
    // gives no task.
    EXPECT_EQ(run_all(app.keep_todo_visible()).operations, 1u);
    app.view_kind = ViewKind::Inbox;
    EXPECT_TRUE(app.keep_todo_visible().is_none());
}

}  // namespace
