// Update arms of the to-do pane and its editor.

#include <algorithm>

#include <fmt/format.h>

#include "app/arms.h"
#include "app/selection.h"
#include "app/todos.h"

namespace app::arms {

Task on(App& app, m::TodosLoaded msg) {
    // Called before the result is checked, so a failed save is ended as well. A save of 0 marks a
    // plain load; other values are the tag of the save that led to this list.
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
    // The new list may be shorter than the old one, so the selection is brought back in range
    // before anything indexes with it.
    clamp_index(app.todo_selection, app.todos.size());
    // The editor closes only for its own save and only while it is the current view; a plain load
    // or another save leaves the draft being typed alone.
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

// The row leaves the list at once, before the delete task has run. An id no longer in the list
// removes no row, but the task is still started.
Task on(App& app, m::TodoDeleteRequested msg) {
    auto it = std::find_if(app.todos.begin(), app.todos.end(), [&](const auto& t) { return t.id == msg.id; });
    if (it != app.todos.end()) app.todos.erase(it);
    // Deleting the last row would leave the selection one past the end.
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
    // Cleared on closing, so what was typed doesn't show up the next time the editor is used.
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

// --- keys

using command::Action;

// Handles the keys that mean something particular in the to-do pane and hands the others to
// in_mail.
Task in_todos(App& app, const command::Action& a) {
    // False for an empty list, which keeps Open, Trash and ToggleTodo from indexing into it.
    const bool on_todo = app.todo_selection < app.todos.size();
    switch (a.kind) {
        case Action::MoveDown:
            // Stops at the last row without wrapping: with 4 to-dos, index 3 stays because 4 < 4
            // is false. An empty list stays at 0.
            if (app.todo_selection + 1 < app.todos.size()) ++app.todo_selection;
            return app.keep_todo_visible();
        case Action::MoveUp:
            if (app.todo_selection > 0) --app.todo_selection;
            return app.keep_todo_visible();
        case Action::SelectFirst:
            app.todo_selection = 0;
            return app.keep_todo_visible();
        case Action::SelectLast:
            app.todo_selection = last_index(app.todos.size());
            return app.keep_todo_visible();
        case Action::Open:
            return on_todo ? app.open_todo_editor(app.todos[app.todo_selection].id) : Task::none();
        case Action::Back:
            return app.go_to_label("INBOX", "Inbox");
        case Action::Trash:
            // Sent as the same message as a delete request from the pane, so both share one path
            // for removing the row and fixing the selection.
            return on_todo ? app.update(m::TodoDeleteRequested{app.todos[app.todo_selection].id}) : Task::none();
        case Action::Compose:
            return app.new_todo_editor();
        case Action::ToggleTodo:
            return on_todo ? app.toggle_todo(app.todos[app.todo_selection].id) : Task::none();
        default:
            return in_mail(app, a);
    }
}

}  // namespace app::arms
