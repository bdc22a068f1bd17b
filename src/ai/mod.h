#pragma once
// The engine cache and the to-do suggestion on top of it.

#include <filesystem>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "ai/engine.h"
#include "ai/model.h"
#include "core/config.h"
#include "error/error.h"
#include "core/types.h"

namespace date {
class time_zone;
}  // namespace date

namespace ai {

// How an engine is made from a model file (the llama.cpp engine by default; tests
// substitute their own). Blocking; runs on the blocking pool.
using EngineLoader =
    std::function<core::Result<std::shared_ptr<AiEngine>>(const model::ModelEntry&, const std::filesystem::path&)>;
core::Result<std::shared_ptr<AiEngine>> load_llama(const model::ModelEntry& model_entry,
                                                   const std::filesystem::path& path);

// The cached engine of `model_entry.id`, or the model at `path` loaded and cached in its place
// (the old engine is let go first). The handle's lock is held only while looking up
// and loading.
boost::asio::awaitable<core::Result<std::shared_ptr<AiEngine>>> engine_for(std::shared_ptr<EngineHandle> handle,
                                                                          model::ModelEntry model_entry,
                                                                          std::filesystem::path path,
                                                                          EngineLoader loader = load_llama);

// A to-do suggested by the active model from the thread's latest message.
boost::asio::awaitable<core::Result<core::types::TodoSuggestion>> suggest_todo(
    core::config::AppConfig config, std::shared_ptr<EngineHandle> handle, core::types::Thread thread,
    core::types::Time now, const date::time_zone* local, EngineLoader loader = load_llama);

}  // namespace ai
