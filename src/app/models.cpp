#include <fmt/format.h>

#include "ai/model.h"
#include "app/state.h"
#include "platform/runtime.h"

namespace app {

namespace m = message;

namespace {

Message to_message(const std::string& id, ai::model::DownloadProgress item) {
    if (auto* p = std::get_if<ai::model::Progress>(&item)) return m::DownloadProgressed{id, p->downloaded, p->total};
    if (auto* f = std::get_if<ai::model::Failed>(&item)) return m::DownloadFinished{id, std::move(f->error)};
    return m::DownloadFinished{id, core::Result<void>{}};
}

// Stops the stream when the task body goes away, however it ends.
struct StopOnExit {
    std::shared_ptr<ai::model::DownloadStream> stream;
    ~StopOnExit() { stream->cancel(); }
};

asio::awaitable<void> pump_download(std::shared_ptr<ai::model::DownloadStream> stream, std::string id,
                                    kit::Sender<Message> tx) {
    StopOnExit stop{stream};
    for (;;) {
        auto step = [stream]() -> core::Result<std::optional<ai::model::DownloadProgress>> { return stream->next(); };
        auto item = co_await platform::runtime::spawn_blocking(std::move(step));
        if (!item) {
            tx.send(m::DownloadFinished{id, item.error()});
            co_return;
        }
        if (!*item) co_return;
        if (!tx.send(to_message(id, std::move(**item)))) co_return;
    }
}

// A stat and a look at the file's magic per entry: cheap, but not for every rebuild.
asio::awaitable<Message> inspect(core::config::AppConfig config, std::vector<ai::model::ModelEntry> entries) {
    m::ModelsInspected out{ai::model::total_ram_bytes(), {}};
    for (const auto& entry : entries)
        if (ai::model::is_installed(config, entry)) out.installed.insert(entry.id);
    co_return out;
}

}  // namespace

Task App::inspect_models() const {
    // Named, not a temporary inside co_await (cmake/Compiler.cmake).
    const std::vector<ai::model::ModelEntry> entries = ai::model::catalog(model_hub);
    return Task::perform(inspect(config, entries));
}

Task App::start_model_download(const std::string& id, const ai::model::ModelEntry& model_entry) {
    status = fmt::format("Downloading {}\u2026", model_entry.name);
    auto stream = ai::model::download_stream(config, model_entry);
    kit::Stream<Message> items([stream, id](kit::Sender<Message> tx) { return pump_download(stream, id, tx); });
    auto [task, handle] = Task::stream(std::move(items)).abortable();
    download_handles[model_entry.id] = handle;
    download_streams[model_entry.id] = stream;
    return task;
}

}  // namespace app
