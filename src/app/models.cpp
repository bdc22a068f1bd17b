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

// However the task body ends, its stream stops with it, and the handler that stopped it
// on the task's cancellation goes.
struct StopOnExit {
    std::shared_ptr<ai::model::DownloadStream> stream;
    asio::cancellation_slot slot;
    ~StopOnExit() {
        if (slot.is_connected()) slot.clear();
        stream->cancel();
    }
};

// The download's transfer lives in the task body, created on its first step. A step
// waits on the blocking pool and is not interrupted when the task is cancelled (its
// abort handle): the cancellation stops the stream instead, which ends the step. The
// end of each wait clears the handler, so it goes in again before every step.
asio::awaitable<void> pump_download(core::config::AppConfig config, ai::model::ModelEntry model_entry,
                                    kit::Sender<Message> tx) {
    const std::string id = model_entry.id;
    auto stream = ai::model::download_stream(config, model_entry);
    asio::cancellation_slot slot = (co_await asio::this_coro::cancellation_state).slot();
    StopOnExit stop{stream, slot};
    for (;;) {
        if (slot.is_connected())
            slot.assign([weak = std::weak_ptr(stream)](asio::cancellation_type) {
                if (auto s = weak.lock()) s->cancel();
            });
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

Task App::start_model_download(const ai::model::ModelEntry& model_entry) {
    status = fmt::format("Downloading {}\u2026", model_entry.name);
    kit::Stream<Message> items([config = config, model_entry](kit::Sender<Message> tx) {
        return pump_download(config, model_entry, std::move(tx));
    });
    auto [task, handle] = Task::stream(std::move(items)).abortable();
    download_handles[model_entry.id] = std::move(handle);
    return task;
}

}  // namespace app
