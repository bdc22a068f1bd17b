// Update arms of the on-device models: choosing one, its download (progress, pause, resume, cancel),
// removing it, and what Settings shows of the machine.

#include <fmt/format.h>

#include "ai/model.h"
#include "app/arms.h"

namespace app::arms {

namespace {

// Falls back to the raw id when the hub has no entry for it, so status lines can name a model the
// catalogue doesn't know.
std::string display_name(const App& app, const std::string& id) {
    auto model_entry = ai::model::entry_by_id(id, app.model_hub);
    return model_entry ? model_entry->name : id;
}

// Aborts the id's download task, which stops its transfer; the model's next file work
// (a resumed download, the removal of the partial file) waits until that has stopped.
void stop_download(App& app, const std::string& id) {
    // An id with no running task, such as one already paused, is left alone, so pausing and then
    // cancelling is harmless.
    if (auto h = app.download_handles.find(id); h != app.download_handles.end()) {
        h->second.abort();
        app.download_handles.erase(h);
    }
}

// Wraps a deletion that returns nothing as a task that yields a message; Noop carries no outcome
// back to the app.
asio::awaitable<Message> discard(asio::awaitable<void> deletion) {
    co_await std::move(deletion);
    co_return m::Noop{};
}

// Takes its arguments by value so the coroutine owns them: it can still be running after the arm
// that started it has returned.
asio::awaitable<Message> remove(core::config::AppConfig config, ai::model::ModelEntry model_entry) {
    // Copied out first, because model_entry is moved into remove_model and the success message
    // still needs the id.
    std::string id = model_entry.id;
    auto r = co_await ai::model::remove_model(std::move(config), std::move(model_entry));
    if (!r) co_return m::ModelRemoved{r.error()};
    co_return m::ModelRemoved{std::move(id)};
}

}  // namespace

// Saves the choice, then carries on with an extraction that was waiting for a model, if there is
// one.
Task on(App& app, m::ModelSelected msg) {
    app.config.ai_model = msg.model_id;
    app.save_preferences();
    app.status = fmt::format("AI model: {}", display_name(app, msg.model_id));
    if (!app.pending_extraction) return Task::none();
    core::types::Thread thread = std::move(*app.pending_extraction);
    // Moving out of the optional leaves it engaged, so without this reset the next selection would
    // run an extraction on the moved-from thread.
    app.pending_extraction.reset();
    std::vector<Task> tasks;
    tasks.push_back(app.close_settings());
    tasks.push_back(app.run_extraction(std::move(thread)));
    return Task::batch(std::move(tasks));
}

Task on(App& app, m::DownloadModelClicked msg) {
    auto model_entry = ai::model::entry_by_id(msg.model_id, app.model_hub);
    // A paused download keeps its entry in downloads, so it counts as present here and is
    // continued only through ResumeDownloadClicked.
    if (!model_entry || app.downloads.count(msg.model_id)) return Task::none();
    // Starts at zero bytes, not paused, with the catalogue's size as the total until a progress
    // message brings its own.
    app.downloads[msg.model_id] = DownloadState{0, model_entry->size_bytes, false};
    return app.start_model_download(*model_entry);
}

Task on(App& app, m::DownloadProgressed msg) {
    // Progress may arrive after a cancel has erased the entry; looking it up with find keeps it
    // from being created again.
    if (auto it = app.downloads.find(msg.model_id); it != app.downloads.end()) {
        it->second.downloaded = msg.downloaded;
        // A message without a total keeps the earlier one.
        if (msg.total) it->second.total = msg.total;
    }
    return Task::none();
}

Task on(App& app, m::DownloadFinished msg) {
    // Both maps are cleared before the result is looked at, so a failed download can be started
    // afresh by DownloadModelClicked.
    app.downloads.erase(msg.model_id);
    app.download_handles.erase(msg.model_id);
    const std::string name = display_name(app, msg.model_id);
    if (!msg.result) {
        app.status = fmt::format("Download failed for {}: {}", name, msg.result.error().display());
        return Task::none();
    }
    app.status = fmt::format("Downloaded {}", name);
    std::vector<Task> tasks;
    tasks.push_back(app.inspect_models());
    // The first model downloaded becomes the chosen one, which also lets a waiting extraction go
    // ahead. An existing choice is never replaced.
    if (!app.config.ai_model) tasks.push_back(app.update(m::ModelSelected{msg.model_id}));
    return Task::batch(std::move(tasks));
}

Task on(App& app, m::PauseDownloadClicked msg) {
    stop_download(app, msg.model_id);
    // The entry stays, with its byte count, because ResumeDownloadClicked accepts only an id that
    // is present and paused.
    if (auto it = app.downloads.find(msg.model_id); it != app.downloads.end()) it->second.paused = true;
    if (ai::model::entry_by_id(msg.model_id, app.model_hub))
        app.status = fmt::format("Paused {}", display_name(app, msg.model_id));
    return Task::none();
}

Task on(App& app, m::ResumeDownloadClicked msg) {
    auto model_entry = ai::model::entry_by_id(msg.model_id, app.model_hub);
    auto it = app.downloads.find(msg.model_id);
    // Requiring the paused flag makes a second click do nothing, since the first has already
    // cleared it; otherwise two transfers could be started for one model.
    if (!model_entry || it == app.downloads.end() || !it->second.paused) return Task::none();
    it->second.paused = false;
    return app.start_model_download(*model_entry);
}

Task on(App& app, m::CancelDownloadClicked msg) {
    // The transfer is stopped and its entry dropped even if the catalogue doesn't know the id;
    // only the removal of the partial file needs the catalogue entry.
    stop_download(app, msg.model_id);
    app.downloads.erase(msg.model_id);
    auto model_entry = ai::model::entry_by_id(msg.model_id, app.model_hub);
    if (!model_entry) return Task::none();
    app.status = fmt::format("Cancelled {}", model_entry->name);
    // The deletion counts from now: a download started before it runs starts from zero.
    return Task::perform(discard(ai::model::discard_partial(app.config, *model_entry)));
}

Task on(App& app, m::RemoveModelClicked msg) {
    auto model_entry = ai::model::entry_by_id(msg.model_id, app.model_hub);
    // A model with a download entry, running or paused, can't be removed here; that download has
    // to finish or be cancelled first.
    if (!model_entry || app.downloads.count(msg.model_id)) return Task::none();
    // The choice is cleared and saved before the removal starts, so the preferences don't name a
    // model whose files are being deleted.
    if (app.config.ai_model == msg.model_id) {
        app.config.ai_model.reset();
        app.save_preferences();
    }
    app.status = fmt::format("Removing {}\u2026", model_entry->name);
    return Task::perform(remove(app.config, *model_entry));
}

Task on(App& app, m::ModelRemoved msg) {
    if (msg.result) {
        app.status = fmt::format("Removed {}", display_name(app, *msg.result));
    } else {
        app.status = fmt::format("Couldn't remove model: {}", msg.result.error().display());
    }
    // Inspected again after a failure too, so the installed list comes from the disk's state and
    // not from the expected outcome.
    return app.inspect_models();
}

Task on(App& app, m::ModelsInspected msg) {
    app.machine_ram = msg.ram;
    app.installed_models = std::move(msg.installed);
    return Task::none();
}

}  // namespace app::arms
