/*
 * Answers a request for a to-do with the model the configuration selects, keeping one engine
 * loaded between requests. `suggest_todo` resolves the active model, gets its engine from
 * `engine_for` and hands both thread and engine to the extraction. The handle shared by callers
 * holds the cache and the mutex that guards it, and callers receive shared ownership of the
 * engine.
 */
#include "ai/mod.h"

#include <fmt/format.h>

#include "ai/extract.h"
#include "ai/llama.h"
#include "core/log.h"
#include "platform/runtime.h"

namespace ai {

using core::AppError;
using core::Result;

core::Result<std::shared_ptr<AiEngine>> load_llama(const model::ModelEntry& model_entry,
                                                   const std::filesystem::path& path) {
    auto engine = llama::LlamaEngine::load(path, model_entry.name, model_entry.context_len);
    if (!engine) return engine.error();
    return std::shared_ptr<AiEngine>(std::make_shared<llama::LlamaEngine>(std::move(*engine)));
}

boost::asio::awaitable<Result<std::shared_ptr<AiEngine>>> engine_for(std::shared_ptr<EngineHandle> handle,
                                                                     model::ModelEntry model_entry,
                                                                     std::filesystem::path path, EngineLoader loader) {
    // Held across the load as well, so of two callers wanting the same new model the second waits
    // and then finds it cached.
    auto guard = co_await handle->mutex.lock();
    if (handle->cached && handle->cached->first == model_entry.id) co_return handle->cached->second;
    // Let the old engine (and its backend) go before anything new loads.
    handle->cached.reset();
    // Takes copies, since it runs on a pool thread. Exceptions from a loader come out as errors.
    auto job = [model_entry, path, loader]() -> Result<std::shared_ptr<AiEngine>> {
        try {
            return loader(model_entry, path);
        } catch (const std::exception& e) {
            return AppError::other(fmt::format("model load task panicked: {}", e.what()));
        } catch (...) {
            return AppError::other("model load task panicked: unknown failure");
        }
    };
    // Dropping the cache entry frees the old engine only if no request still uses it; until then
    // `load_llama` returns an error because the backend is taken.
    auto loaded = co_await platform::runtime::spawn_blocking(std::move(job));
    // The cache is already empty at this point, so a failed load is tried again on the next call.
    if (!loaded) co_return loaded.error();
    core::log::get("ai")->info("AI engine ready: {}", (*loaded)->model_label());
    handle->cached.emplace(model_entry.id, *loaded);
    co_return *loaded;
}

boost::asio::awaitable<Result<core::types::TodoSuggestion>> suggest_todo(
    core::config::AppConfig config, std::shared_ptr<EngineHandle> handle, core::types::Thread thread,
    core::types::Time now, const date::time_zone* local, EngineLoader loader) {
    auto active = model::resolve_active(config);
    if (!active) co_return AppError::other("no AI model is selected \u2014 pick one in AI models");
    auto engine = co_await engine_for(std::move(handle), std::move(active->first), std::move(active->second),
                                      std::move(loader));
    if (!engine) co_return engine.error();
    co_return co_await extract::extract_todo(std::move(*engine), std::move(thread), now, local);
}

}  // namespace ai
