#include "app/suggest.h"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "ai/mod.h"
#include "ai/model.h"
#include "app/state.h"
#include "app/todos.h"
#include "core/calendar.h"
#include "core/log.h"
#include "core/text.h"
#include "kit/operation.h"

namespace app {

namespace m = message;

namespace {

// Parameters are taken by value because the coroutine can outlive its caller's locals across the
// co_await.
asio::awaitable<core::types::TodoSuggestion> suggestion_task(std::shared_ptr<ai::EngineHandle> handle,
                                                             core::config::AppConfig config, core::types::Thread thread,
                                                             core::types::Time now, const date::time_zone* local) {
    // The thread is not moved, unlike config and handle: the fallback below still reads it.
    auto r = co_await ai::suggest_todo(std::move(config), std::move(handle), thread, now, local);
    if (r) co_return std::move(*r);
    core::log::get("app::suggest")->warn("AI to-do extraction failed; using fallback: {}", r.error().display());
    co_return fallback_suggestion(thread);
}

}  // namespace

core::types::TodoSuggestion fallback_suggestion(const core::types::Thread& thread) {
    core::types::TodoSuggestion s;
    std::string subject(core::text::trim(thread.subject));
    // A subject of " Lunch " gives "Follow up: Lunch"; a blank one gives the generic title.
    s.title = subject.empty() ? "Follow up on thread" : fmt::format("Follow up: {}", subject);
    if (!thread.participants.empty()) {
        const auto& p = thread.participants.front();
        const std::string& who = p.name && !p.name->empty() ? *p.name : p.email;
        if (!who.empty()) s.notes = fmt::format("From {}", who);
    }
    s.source_thread_id = thread.id;
    return s;
}

Task App::make_todo() {
    core::types::Thread thread;
    // The open thread wins over the selected row; the bounds check also covers an empty list.
    if (reader_thread) {
        thread = *reader_thread;
    } else if (selection < threads.size()) {
        thread = threads[selection];
    } else {
        status = "No thread to turn into a to-do";
        return Task::none();
    }
    if (ai::model::resolve_active(config, model_hub)) return run_extraction(std::move(thread));
    pending_extraction = std::move(thread);
    status = "Choose an AI model to enable to-do extraction";
    settings_tab = SettingsTab::AiModels;
    // Opens the settings window unless one is open; that one shows the tab on the next view.
    return open_settings();
}

Task App::run_extraction(core::types::Thread thread) {
    status = "Reading thread\u2026";
    return Task::perform(suggestion_task(engine, config, std::move(thread), now(), settings.local_tz()),
                         [](core::types::TodoSuggestion s) { return Message(m::TodoSuggested{std::move(s)}); });
}

Task App::open_todo_editor_from_suggestion(core::types::TodoSuggestion suggestion) {
    // A suggestion that arrives while the user works on another draft in the editor
    // does not replace it.
    if (view_kind == ViewKind::TodoEditor && todo_draft != suggested_draft) return Task::none();
    TodoDraft draft;
    draft.title = std::move(suggestion.title);
    draft.notes = std::move(suggestion.notes);
    draft.due = suggestion.due_date ? format_due_input(*suggestion.due_date, settings.local_tz()) : std::string();
    draft.source_thread_id = std::move(suggestion.source_thread_id);
    // Both copies must start equal: the check above takes any later difference for the user's
    // edit.
    todo_draft = draft;
    suggested_draft = std::move(draft);
    view_kind = ViewKind::TodoEditor;
    status = "Review to-do";
    return kit::focus<Message>(todo_title_input_id);
}

}  // namespace app
