#pragma once
// The engine on llama.cpp: the model loads once and stays in memory; every request gets
// its own context, batch and sampler. Loading and generation block: run them on the
// blocking pool.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "ai/engine.h"
#include "error/error.h"

struct llama_model;

namespace ai::llama {

// The directory the CPU backends are loaded from: $TERNIK_LLAMA_BACKEND_DIR, else the
// library directory this program was built against, else llama.cpp's own search.
std::string backend_dir();

// Owning it means owning the process's one live llama.cpp backend.
class BackendToken {
public:
    static core::Result<std::unique_ptr<BackendToken>> acquire();
    ~BackendToken();
    BackendToken(const BackendToken&) = delete;
    BackendToken& operator=(const BackendToken&) = delete;

private:
    BackendToken() = default;
};

struct ModelFree {
    void operator()(llama_model* m) const;
};

struct Inner {
    std::unique_ptr<BackendToken> backend;
    std::unique_ptr<llama_model, ModelFree> model;
    std::string chat_template;  // the model's own, or "chatml"
    std::string label;
    std::uint32_t n_ctx = 0;
    std::int32_t n_threads = 0;
};

// n / 2 when that is more than 2, else 2; 4 when the count is unknown (0).
std::int32_t thread_count(unsigned cpus);

// Bytes of generated pieces turned into text: a character split across pieces comes
// out whole, invalid bytes become U+FFFD.
class Utf8Joiner {
public:
    // The text that is complete after `piece`.
    std::string push(std::string_view piece);

private:
    std::string pending_;
};

class LlamaEngine final : public AiEngine {
public:
    static core::Result<LlamaEngine> load(const std::filesystem::path& path, std::string label, std::uint32_t n_ctx);
    static core::Result<std::string> run(const std::shared_ptr<Inner>& inner, const CompletionRequest& request);

    boost::asio::awaitable<core::Result<std::string>> complete(CompletionRequest request) override;
    const std::string& model_label() const override { return inner_->label; }
    const std::string& chat_template() const { return inner_->chat_template; }

private:
    explicit LlamaEngine(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
};

}  // namespace ai::llama
