// Update arms of the to-do pane and its editor.

#include <algorithm>

#include <fmt/format.h>

#include "app/arms.h"
#include "app/selection.h"
#include "app/todos.h"

namespace app::arms {

Task on(App& app, m::TodosLoaded msg) {
    const bool own_save = app.editor_writes.end_todo_save(Tag{msg.save});
    if (!msg.result) {
        // A failed save keeps the editor open with its draft, so nothing typed is lost.
        if (msg.save != 0)
            app.status = fmt::format("Couldn't save to-do: {}", msg.result.error().display());
        else
            app.status = fmt::format("Error loading to-dos: {}", msg.result.error().display());
        return Task::none();
    }
    app.todos = std::move(*msg.result);
    clamp_index(app.todo_selection, app.todos.size());
    if (own_save && app.view_kind == ViewKind::TodoEditor) {
        app.todo_draft = TodoDraft{};
        app.close_overlay();
    }
    // Where the list is shown, its count says the save landed; elsewhere the word does.
    if (app.view_kind == ViewKind::Todos)
        app.status = app.todos_status();
    else if (msg.save != 0)
        app.status = "Saved to-do";
    return Task::none();
}

Task on(App& app, m::TodoToggled msg) { return app.toggle_todo(msg.id); }
Task on(App& app, m::TodoClicked msg) { return app.open_todo_editor(msg.id); }

Task on(App& app, m::TodoDeleteRequested msg) {
    auto it = std::find_if(app.todos.begin(), app.todos.end(), [&](const auto& t) { return t.id == msg.id; });
    if (it != app.todos.end()) app.todos.erase(it);
    clamp_index(app.todo_selection, app.todos.size());
    app.status = "Deleted to-do";
    return todos::delete_task(app, msg.id);
}

Task on(App& app, m::TodoTitleChanged msg) {
    app.todo_draft.title = std::move(msg.text);
    return Task::none();
}
Task on(App& app, m::TodoDueChanged msg) {
    app.todo_draft.due = std::move(msg.text);
    return Task::none();
}
Task on(App& app, m::TodoNotesChanged msg) {
    app.todo_draft.notes = std::move(msg.text);
    return Task::none();
}
Task on(App& app, m::TodoEditorSubmitted) { return app.save_todo(); }

Task on(App& app, m::TodoEditorClosed) {
    app.todo_draft = TodoDraft{};
    // A save still under way finishes, but no longer closes an editor.
    app.editor_writes.forget_todo_save();
    app.close_overlay();
    return Task::none();
}

Task on(App& app, m::TodoSuggested msg) {
    if (!msg.result) {
        app.status = fmt::format("Couldn't draft to-do: {}", msg.result.error().display());
        return Task::none();
    }
    return app.open_todo_editor_from_suggestion(std::move(*msg.result));
}

}  // namespace app::arms
