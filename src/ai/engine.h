#pragma once
// On-device text generation as the rest of the program sees it: one abstract engine,
// the request it takes, and the one handle that caches the active model's engine.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "error/error.h"
#include "platform/runtime.h"

namespace ai {

struct CompletionRequest {
    std::string system;
    std::string user;
    std::uint64_t max_tokens = 0;
    float temperature = 0;  // 0 or less: greedy decoding
    bool operator==(const CompletionRequest&) const = default;
};

// Shared between threads through shared pointers; safe to call from any thread.
class AiEngine {
public:
    virtual ~AiEngine() = default;
    virtual boost::asio::awaitable<core::Result<std::string>> complete(CompletionRequest request) = 0;
    virtual const std::string& model_label() const = 0;
};

// The engine of the active model, cached for the life of the process. The mutex is
// held while an engine is looked up or loaded, never while it generates.
struct EngineHandle {
    platform::runtime::AsyncMutex mutex;
    // Guarded by `mutex`: (model id, engine), or empty.
    std::optional<std::pair<std::string, std::shared_ptr<AiEngine>>> cached;
};

}  // namespace ai
