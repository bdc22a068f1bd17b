// To-dos: the pane, the list reloads, ticking, the editor and its save. To-dos live only
// in the local store.

#include "app/todos.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>

#include <date/tz.h>

#include <fmt/format.h>

#include "app/calendar.h"
#include "core/text.h"
#include "store/todos.h"
#include "kit/operation.h"

namespace app {

namespace m = message;
using core::types::Todo;
using TodoList = core::Result<std::vector<Todo>>;
using core::Result;

namespace {

std::string trim(std::string_view s) { return std::string(core::text::trim(s)); }

Message loaded(TodoList r, std::uint64_t save = 0) { return Message(m::TodosLoaded{std::move(r), save}); }

// Milliseconds now: the pinned clock's seconds, or the system clock.
std::int64_t now_ms(const App& app) {
    if (app.settings.clock) return app.settings.clock() * 1000;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Result<bool> todo_exists(store::db::Connection& c, const std::string& id) {
    CORE_TRY(q, c.prepare("SELECT 1 FROM todos WHERE id = ?1"));
    CORE_TRY_VOID(q.bind_text(1, id));
    return q.step();
}

Result<std::optional<std::string>> stored_account(store::db::Connection& c, const std::string& id) {
    CORE_TRY(q, c.prepare("SELECT account_id FROM todos WHERE id = ?1"));
    CORE_TRY_VOID(q.bind_text(1, id));
    CORE_TRY(row, q.step());
    if (!row) return std::optional<std::string>{};
    CORE_TRY(account, q.text(0));
    return std::optional<std::string>(std::move(account));
}

// "todo:{ms}" ids: the next millisecond when this one is taken.
Result<std::string> free_id(store::db::Connection& c, std::string id) {
    constexpr std::string_view PREFIX = "todo:";
    for (int tries = 0; tries < 1000; ++tries) {
        CORE_TRY(taken, todo_exists(c, id));
        if (!taken) return id;
        if (id.rfind(PREFIX, 0) != 0) break;
        std::int64_t ms = 0;
        std::istringstream in(id.substr(PREFIX.size()));
        if (!(in >> ms)) break;
        id = fmt::format("todo:{}", ms + 1);
    }
    return core::AppError::database(fmt::format("no free id for a new to-do after {}", id));
}

}  // namespace

std::string format_due_input(std::int64_t instant) {
    const auto day = todos::local_date(instant);
    return day ? date::format("%Y-%m-%d", *day) : std::string();
}

namespace todos {

std::optional<date::year_month_day> local_date(std::int64_t instant) {
    // Beyond about 28,000 years either side of 1970 the date library can't place an instant.
    constexpr std::int64_t kRepresentable = 900'000'000'000;
    if (instant < -kRepresentable || instant > kRepresentable) return std::nullopt;
    const date::sys_seconds t{std::chrono::seconds(instant)};
    date::year_month_day day;
    try {
        const auto* tz = core::calendar::local_time_zone();
        const date::local_seconds local = tz ? tz->to_local(t) : date::local_seconds{t.time_since_epoch()};
        day = date::year_month_day{date::floor<date::days>(local)};
    } catch (const std::exception&) {
        day = date::year_month_day{date::floor<date::days>(t)};
    }
    if (!day.ok()) return std::nullopt;
    return day;
}

std::optional<std::int64_t> parse_due(std::string_view text) {
    const std::string t = trim(text);
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
    const date::year_month_day day{date::year(std::stoi(t.substr(0, 4))),
                                   date::month(static_cast<unsigned>(std::stoi(t.substr(5, 2)))),
                                   date::day(static_cast<unsigned>(std::stoi(t.substr(8, 2))))};
    if (!day.ok()) return std::nullopt;
    return calendar::day_start(day, core::calendar::local_zone());
}

asio::awaitable<TodoList> save(store::Store store, std::string account, Todo todo, bool keep_account,
                               std::optional<AccountId> scope) {
    // Named, not a temporary inside co_await (cmake/Compiler.cmake).
    auto op = [account = std::move(account), todo = std::move(todo),
               keep_account](store::db::Connection& c) mutable -> Result<void> {
        return store::db::in_transaction(c, store::db::Transaction::Mode::Immediate, [&](store::db::Connection& conn) -> Result<void> {
            if (keep_account) {
                CORE_TRY(held, stored_account(conn, todo.id));
                if (held) account = std::move(*held);
            } else {
                CORE_TRY(id, free_id(conn, todo.id));
                todo.id = std::move(id);
            }
            return store::todos::upsert(conn, account, todo);
        });
    };
    auto written = co_await store.with_conn(std::move(op));
    if (!written) co_return written.error();
    co_return co_await store.list_todos(std::move(scope));
}

asio::awaitable<TodoList> toggle(store::Store store, std::string id, bool done, std::int64_t now,
                                 std::optional<AccountId> scope) {
    CORE_CO_TRY_VOID(co_await store.set_todo_done(std::move(id), done, now));
    co_return co_await store.list_todos(std::move(scope));
}

asio::awaitable<TodoList> remove(store::Store store, std::string id, std::optional<AccountId> scope) {
    CORE_CO_TRY_VOID(co_await store.delete_todo(std::move(id)));
    co_return co_await store.list_todos(std::move(scope));
}

Task delete_task(const App& app, const std::string& id) {
    return Task::perform(remove(app.store, id, app.account_scope.one), [](TodoList r) { return loaded(std::move(r)); });
}

}  // namespace todos

Task App::open_todos() {
    reader_thread.reset();
    todo_selection = 0;
    show_pane(ViewKind::Todos);
    status = todos_status();
    return reload_todos();
}

Task App::reload_todos() const {
    auto work = [](store::Store s, std::optional<AccountId> scope) -> asio::awaitable<TodoList> {
        co_return co_await s.list_todos(std::move(scope));
    };
    return Task::perform(work(store, account_scope.one), [](TodoList r) { return loaded(std::move(r)); });
}

std::string App::todos_status() const {
    const auto open = std::count_if(todos.begin(), todos.end(), [](const Todo& t) { return !t.done; });
    return fmt::format("To Do · {} open", open);
}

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
    todo_draft = TodoDraft{};
    open_overlay(ViewKind::TodoEditor);
    return kit::focus<Message>(todo_title_input_id);
}

Task App::open_todo_editor(const std::string& todo_id) {
    auto it = std::find_if(todos.begin(), todos.end(), [&](const Todo& x) { return x.id == todo_id; });
    if (it == todos.end()) return Task::none();
    TodoDraft d;
    d.id = it->id;
    d.title = it->title;
    d.notes = it->notes;
    d.source_thread_id = it->source_thread_id;
    d.due = it->due_date ? format_due_input(*it->due_date) : std::string();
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
    const float y = n == 1 ? 0.0f : static_cast<float>(todo_selection) / static_cast<float>(n - 1);
    return kit::snap_to<Message>(todo_scroll_id, kit::RelativeOffset{0.0f, y});
}

Task App::save_todo() {
    // One save at a time: a second submit while the first is being written is dropped.
    if (todo_save_pending != 0) return Task::none();
    const std::string title = trim(todo_draft.title);
    if (title.empty()) {
        status = "To-do needs a title";
        return Task::none();
    }
    const bool edit = todo_draft.id.has_value();
    Todo todo;
    if (edit) {
        todo.id = *todo_draft.id;
    } else {
        // Ids stay distinct for to-dos made within one millisecond; the store step
        // also skips ids it already holds.
        const std::int64_t ms = std::max(now_ms(*this), last_todo_ms + 1);
        last_todo_ms = ms;
        todo.id = fmt::format("todo:{}", ms);
    }
    todo.title = title;
    todo.notes = trim(todo_draft.notes);
    todo.due_date = trim(todo_draft.due).empty() ? std::nullopt : todos::parse_due(todo_draft.due);
    todo.created_at = todo_draft.created_at ? *todo_draft.created_at : now();
    todo.completed_at = todo_draft.completed_at;
    todo.done = todo_draft.done;
    todo.source_thread_id = todo_draft.source_thread_id;

    // The account a new to-do is filed under; an edit keeps the stored one.
    std::string account;
    bool chosen = false;
    if (todo.source_thread_id) {
        const auto& tid = *todo.source_thread_id;
        auto it = std::find_if(threads.begin(), threads.end(), [&](const auto& t) { return t.id == tid; });
        const core::types::Thread* found = it != threads.end() ? &*it : nullptr;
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

    todo_save_pending = ++todo_save_counter;
    status = "Saving to-do…";
    const std::uint64_t tag = todo_save_pending;
    return Task::perform(todos::save(store, std::move(account), std::move(todo), edit, account_scope.one),
                         [tag](TodoList r) { return loaded(std::move(r), tag); });
}

}  // namespace app
