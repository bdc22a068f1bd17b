// To-dos: the pane, the list reloads, ticking, the editor and its save. To-dos live only
// in the local store.

#include "app/todos.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "app/calendar.h"
#include "core/calendar.h"
#include "core/text.h"
#include "kit/operation.h"
#include "store/todos.h"

namespace app {

namespace m = message;
using core::types::Todo;
using TodoList = core::Result<std::vector<Todo>>;
using core::Result;

namespace {

std::string trim(std::string_view s) { return std::string(core::text::trim(s)); }

// Wraps a list result as the message the to-do tasks here end in. Reload, toggle and delete leave
// `save` at 0; save_todo passes the tag of its editor write, so the handler can tell which save a
// result answers.
Message loaded(TodoList r, std::uint64_t save = 0) { return Message(m::TodosLoaded{std::move(r), save}); }

}  // namespace

// Fills the editor's due field in the form parse_due reads back, with zero-padded month and day,
// such as "2025-03-14".
std::string format_due_input(std::int64_t instant, const date::time_zone* local) {
    const auto day = todos::local_date(instant, local);
    return day ? date::format("%Y-%m-%d", *day) : std::string();
}

namespace todos {

std::optional<date::year_month_day> local_date(std::int64_t instant, const date::time_zone* local) {
    using core::calendar::kRepresentable;
    // The bound is checked before any date arithmetic, on both sides, since instants before 1970
    // are negative.
    if (instant < -kRepresentable || instant > kRepresentable) return std::nullopt;
    const date::sys_seconds t{std::chrono::seconds(instant)};
    date::year_month_day day;
    try {
        // The zone's offset is applied before the date is cut out. Instant 0 in a zone five hours
        // behind UTC is 19:00 on 1969-12-31; floor rounds its -18000 seconds down to day -1, where
        // truncating toward zero would give 1970-01-01.
        const date::local_seconds wall = local ? local->to_local(t) : date::local_seconds{t.time_since_epoch()};
        day = date::year_month_day{date::floor<date::days>(wall)};
    } catch (const std::exception&) {
        // A zone lookup that throws falls back to the UTC date, so a caller still gets a day.
        day = date::year_month_day{date::floor<date::days>(t)};
    }
    if (!day.ok()) return std::nullopt;
    return day;
}

std::optional<std::int64_t> parse_due(std::string_view text, const date::time_zone* local) {
    // "%Y-%m-%d" as a date parser reads it: a month or day may have one digit ("2025-3-14").
    const std::string_view t = core::text::trim(text);
    // Reads a part made only of digits, so signs and inner blanks are refused. The length limit,
    // at most four digits here, keeps `v` from overflowing.
    const auto number = [](std::string_view part, std::size_t min, std::size_t max) -> std::optional<unsigned> {
        if (part.size() < min || part.size() > max) return std::nullopt;
        unsigned v = 0;
        for (const char c : part) {
            // The cast matters: isdigit is undefined for a negative char, which a non-ASCII byte
            // can be.
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        return v;
    };
    const auto first = t.find('-');
    // With no first dash `second` is npos too, so one test covers both. "2025-3-14" has dashes at
    // 4 and 6, giving "2025", "3" and "14"; a third dash falls into the day part and fails there.
    const auto second = first == std::string_view::npos ? first : t.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto y = number(t.substr(0, first), 4, 4);
    const auto m = number(t.substr(first + 1, second - first - 1), 1, 2);
    const auto d = number(t.substr(second + 1), 1, 2);
    if (!y || !m || !d) return std::nullopt;
    const date::year_month_day day{date::year(static_cast<int>(*y)), date::month(*m), date::day(*d)};
    // The digits may still name no real day, such as 2025-02-30.
    if (!day.ok()) return std::nullopt;
    return calendar::day_start(day, local);
}

asio::awaitable<TodoList> save(store::Store store, std::string account, Todo todo, bool keep_account,
                               std::optional<AccountId> scope) {
    // `store` is passed on without a move because the list is read from it afterwards. A failed
    // write returns its error and no list.
    auto written = co_await store::todos::save(store, std::move(account), std::move(todo), keep_account);
    if (!written) co_return written.error();
    co_return co_await store.list_todos(std::move(scope));
}

// The list is read after the write, so the result shows the new state.
asio::awaitable<TodoList> toggle(store::Store store, std::string id, bool done, std::int64_t now,
                                 std::optional<AccountId> scope) {
    CORE_CO_TRY_VOID(co_await store.set_todo_done(std::move(id), done, now));
    co_return co_await store.list_todos(std::move(scope));
}

asio::awaitable<TodoList> remove(store::Store store, std::string id, std::optional<AccountId> scope) {
    CORE_CO_TRY_VOID(co_await store.delete_todo(std::move(id)));
    co_return co_await store.list_todos(std::move(scope));
}

// The coroutine takes its arguments by value, so it holds its own copies and does not depend on
// `app` or `id` staying alive while it runs.
Task delete_task(const App& app, const std::string& id) {
    return Task::perform(remove(app.store, id, app.account_scope.one), [](TodoList r) { return loaded(std::move(r)); });
}

}  // namespace todos

Task App::open_todos() {
    reader_thread.reset();
    todo_selection = 0;
    show_pane(ViewKind::Todos);
    // Counted from the list held now; the reload has only been asked for at this point.
    status = todos_status();
    return reload_todos();
}

Task App::reload_todos() const {
    // The store and scope are parameters, not captures: a coroutine lambda's captures live in the
    // lambda object, which is gone once this function returns, while parameters live in the
    // coroutine's own frame.
    auto work = [](store::Store s, std::optional<AccountId> scope) -> asio::awaitable<TodoList> {
        co_return co_await s.list_todos(std::move(scope));
    };
    return Task::perform(work(store, account_scope.one), [](TodoList r) { return loaded(std::move(r)); });
}

std::string App::todos_status() const {
    const auto open = std::count_if(todos.begin(), todos.end(), [](const Todo& t) { return !t.done; });
    return fmt::format("To Do · {} open", open);
}

// The row changes on screen at once, and the store gets the same `done` and time, so the reloaded
// list agrees with what is already shown. An id not in the list is sent as done.
Task App::toggle_todo(const std::string& todo_id) {
    const std::int64_t t = now();
    auto it = std::find_if(todos.begin(), todos.end(), [&](const Todo& x) { return x.id == todo_id; });
    const bool done = it == todos.end() ? true : !it->done;
    if (it != todos.end()) {
        it->done = done;
        it->completed_at = done ? std::optional<std::int64_t>(t) : std::nullopt;
    }
    return Task::perform(todos::toggle(store, todo_id, done, t, account_scope.one),
                         [](TodoList r) { return loaded(std::move(r)); });
}

Task App::new_todo_editor() {
    // A draft without an id is what save_todo takes for a new to-do.
    todo_draft = TodoDraft{};
    open_overlay(ViewKind::TodoEditor);
    return kit::focus<Message>(todo_title_input_id);
}

// The draft also carries the id, times, done state and source thread, because save_todo builds the
// whole to-do from it; a field left out here would be lost on saving. An id not in the list opens
// nothing.
Task App::open_todo_editor(const std::string& todo_id) {
    auto it = std::find_if(todos.begin(), todos.end(), [&](const Todo& x) { return x.id == todo_id; });
    if (it == todos.end()) return Task::none();
    TodoDraft d;
    d.id = it->id;
    d.title = it->title;
    d.notes = it->notes;
    d.source_thread_id = it->source_thread_id;
    d.due = it->due_date ? format_due_input(*it->due_date, settings.local_tz()) : std::string();
    d.created_at = it->created_at;
    d.completed_at = it->completed_at;
    d.done = it->done;
    todo_draft = std::move(d);
    open_overlay(ViewKind::TodoEditor);
    return kit::focus<Message>(todo_title_input_id);
}

Task App::keep_todo_visible() {
    if (view_kind != ViewKind::Todos || todos.empty()) return Task::none();
    const std::size_t n = todos.size();
    // Maps the selection to a scroll fraction from 0 to 1: row 2 of 5 gives 2 / 4 = 0.5. A single
    // row is handled apart to avoid dividing by zero, and the empty list has already returned.
    const float y = n == 1 ? 0.0f : static_cast<float>(todo_selection) / static_cast<float>(n - 1);
    return kit::snap_to<Message>(todo_scroll_id, kit::RelativeOffset{0.0f, y});
}

Task App::save_todo() {
    // One save at a time: a second submit while the first is being written is dropped.
    if (editor_writes.todo_saving()) return Task::none();
    const std::string title = trim(todo_draft.title);
    if (title.empty()) {
        status = "To-do needs a title";
        return Task::none();
    }
    // Also passed on as `keep_account`, so the account worked out below does not move an edited
    // to-do.
    const bool edit = todo_draft.id.has_value();
    Todo todo;
    if (edit) {
        todo.id = *todo_draft.id;
    } else {
        // The store step also skips ids it already holds.
        todo.id = local_ids.next("todo", settings.now_ms());
    }
    todo.title = title;
    todo.notes = trim(todo_draft.notes);
    // Emptying the field in an edit clears the due date.
    todo.due_date = trim(todo_draft.due).empty() ? std::nullopt : todos::parse_due(todo_draft.due, settings.local_tz());
    todo.created_at = todo_draft.created_at ? *todo_draft.created_at : now();
    todo.completed_at = todo_draft.completed_at;
    todo.done = todo_draft.done;
    todo.source_thread_id = todo_draft.source_thread_id;

    // The account a new to-do is filed under; an edit keeps the stored one.
    std::string account;
    // The first account found wins: the source thread's, then the one the view is limited to, then
    // the active one. With none of these it stays empty.
    bool chosen = false;
    if (todo.source_thread_id) {
        const auto& tid = *todo.source_thread_id;
        auto it = std::find_if(threads.begin(), threads.end(), [&](const auto& t) { return t.id == tid; });
        const core::types::Thread* found = it != threads.end() ? &*it : nullptr;
        // The open thread may be missing from the current list, so the reader's copy is tried
        // next.
        if (!found && reader_thread && reader_thread->id == tid) found = &*reader_thread;
        if (found && !found->account_id.str().empty()) {
            account = found->account_id.str();
            chosen = true;
        }
    }
    if (!chosen && account_scope.one) {
        account = account_scope.one->str();
        chosen = true;
    }
    if (!chosen && active_account) account = active_account->str();

    // Started before the task is made, so a second submit meets the check at the top; the tag
    // travels with the result back to this save.
    const std::uint64_t tag = editor_writes.start_todo_save().value;
    status = "Saving to-do…";
    return Task::perform(todos::save(store, std::move(account), std::move(todo), edit, account_scope.one),
                         [tag](TodoList r) { return loaded(std::move(r), tag); });
}

}  // namespace app
