/*
 * Runs chat completions on a local model through llama.cpp. `load` first claims the process-wide
 * backend, then loads the weights and settles the chat template, context size and thread count in
 * one shared `Inner`. `complete` moves the work to the blocking pool, where `run` renders the two
 * messages, tokenizes them, decodes the prompt in batches and then samples token by token until an
 * end marker or a limit. Only the `Inner` outlives a request, and its last owner frees the model
 * and then the backend, which must happen before another `load` can succeed. Error text from
 * llama.cpp reaches the results through a thread-local slot filled by the log callback.
 */
#include "ai/llama.h"

#include <fmt/format.h>
#include <ggml-backend.h>
#include <llama.h>
#include <sched.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "platform/runtime.h"

#ifndef TERNIK_LLAMA_LIB_DIR
#define TERNIK_LLAMA_LIB_DIR ""
#endif

namespace ai::llama {

using core::AppError;
using core::Result;

namespace {

auto logger() { return core::log::get("ai::llama"); }

// True while a `BackendToken` exists. It is a flag and not a lock: a second `acquire` fails at
// once instead of waiting.
std::atomic<bool> g_backend_live{false};

// The first error line llama.cpp logged on this thread since it was cleared: the
// description of a failed call that only returns null.
thread_local std::string t_last_error;

void on_llama_log(ggml_log_level level, const char* text, void*) {
    if (!text) return;
    std::string line = std::string(core::text::trim(text));
    if (line.empty()) return;
    if (level == GGML_LOG_LEVEL_ERROR) {
        // The first error is kept because later lines tend to be consequences of it. The slot
        // belongs to the logging thread, so it explains a failure only when llama.cpp logs on the
        // thread that made the call.
        if (t_last_error.empty()) t_last_error = line;
        logger()->warn("llama.cpp: {}", line);
    } else {
        logger()->debug("llama.cpp: {}", line);
    }
}

// The CPU backends are registered once per process, before the first model loads.
void load_backends() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Installed before the backends load, so that their messages pass through the logger too.
        llama_log_set(&on_llama_log, nullptr);
        std::string dir = backend_dir();
        if (dir.empty()) {
            ggml_backend_load_all();
        } else {
            ggml_backend_load_all_from_path(dir.c_str());
        }
    });
}

std::string last_error(std::string_view fallback) {
    // Taking the text also empties the slot, so one failure's message can't turn up in the report
    // of the next.
    std::string e = std::exchange(t_last_error, std::string());
    return e.empty() ? std::string(fallback) : e;
}

unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the CPUs this thread may run on, which can be fewer than the
    // machine has. A failed call gives 0, which `thread_count` reads as unknown.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return 0;
}

struct ContextFree {
    void operator()(llama_context* c) const { llama_free(c); }
};
struct SamplerFree {
    void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};
// Owns the arrays behind a `llama_batch`; copying is deleted because two owners would free them
// twice. One batch is refilled for the prompt and for each generated token.
struct Batch {
    llama_batch b;
    explicit Batch(int32_t n) : b(llama_batch_init(n, 0, 1)) {}
    ~Batch() { llama_batch_free(b); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    // Resets the count alone; the arrays stay allocated and are overwritten by later adds.
    void clear() { b.n_tokens = 0; }
    // Appends one token to sequence 0. The caller may add at most the `n` tokens given to the
    // constructor between two clears. `logits` asks the decoder to keep this token's output
    // scores, without which nothing can be sampled from it.
    void add(llama_token t, llama_pos pos, bool logits) {
        int32_t i = b.n_tokens++;
        b.token[i] = t;
        b.pos[i] = pos;
        b.n_seq_id[i] = 1;
        b.seq_id[i][0] = 0;
        b.logits[i] = logits ? 1 : 0;
    }
};

Result<std::string> apply_template(const std::string& tmpl, const llama_chat_message* msgs, std::size_t n) {
    // A first guess at the rendered size: contents of 100 and 50 bytes give 256 + 300 = 556 bytes.
    std::size_t guess = 256;
    for (std::size_t i = 0; i < n; ++i) guess += 2 * std::strlen(msgs[i].content);
    std::vector<char> buf(guess);
    // The `true` appends the opening of an assistant turn, so the model answers instead of
    // continuing the user's text. The return value is the full length needed even when the buffer
    // was too small, which is what the retry below relies on.
    int32_t len = llama_chat_apply_template(tmpl.c_str(), msgs, n, true, buf.data(), static_cast<int32_t>(buf.size()));
    if (len < 0) return AppError::other("apply chat template: the template is not supported");
    if (static_cast<std::size_t>(len) > buf.size()) {
        buf.resize(static_cast<std::size_t>(len));
        len = llama_chat_apply_template(tmpl.c_str(), msgs, n, true, buf.data(), static_cast<int32_t>(buf.size()));
        if (len < 0) return AppError::other("apply chat template: the template is not supported");
    }
    // The length is passed explicitly because the buffer need not be NUL-terminated.
    return std::string(buf.data(), static_cast<std::size_t>(len));
}

// The model's own template when llama.cpp can apply it, else "chatml".
std::string choose_template(const llama_model* model, const std::string& label) {
    const char* own = llama_model_chat_template(model, nullptr);
    if (!own || !*own) {
        logger()->info("{}: no chat template in the model; using chatml", label);
        return "chatml";
    }
    std::string tmpl(own);
    // A trial rendering with no output buffer: a negative result means llama.cpp doesn't know the
    // template. Finding out at load time keeps each later request from failing on it.
    llama_chat_message probe{"user", "hi"};
    if (llama_chat_apply_template(tmpl.c_str(), &probe, 1, true, nullptr, 0) < 0) {
        logger()->warn("{}: the model's chat template is not supported; using chatml", label);
        return "chatml";
    }
    logger()->info("{}: using the model's own chat template", label);
    return tmpl;
}

}  // namespace

std::string backend_dir() {
    if (const char* env = std::getenv("TERNIK_LLAMA_BACKEND_DIR"); env && *env) return env;
    return TERNIK_LLAMA_LIB_DIR;
}

Result<std::unique_ptr<BackendToken>> BackendToken::acquire() {
    bool expected = false;
    // The flag is claimed before anything is initialized, so of two racing callers just one goes
    // on.
    if (!g_backend_live.compare_exchange_strong(expected, true))
        return AppError::other("llama backend init failed: another engine still holds the llama backend");
    load_backends();
    llama_backend_init();
    // The constructor is private, so `make_unique` can't reach it.
    return std::unique_ptr<BackendToken>(new BackendToken());
}

BackendToken::~BackendToken() {
    // Freed before the flag is cleared; in the other order a new `acquire` could initialize the
    // backend while this one is still tearing it down.
    llama_backend_free();
    g_backend_live.store(false);
}

void ModelFree::operator()(llama_model* m) const { llama_model_free(m); }

std::int32_t thread_count(unsigned cpus) {
    if (cpus == 0) return 4;
    // Integer division: 5 CPUs give 2 threads, 7 give 3 and 16 give 8, while a single CPU still
    // gets 2.
    auto half = static_cast<std::int32_t>(cpus / 2);
    return half > 2 ? half : 2;
}

std::string Utf8Joiner::push(std::string_view piece) {
    pending_.append(piece);
    // `cut` is where a trailing incomplete character begins; the bytes from there on wait for the
    // next piece. With "é" split into C3 and A9, the first push returns nothing and the second
    // returns the whole letter.
    const std::size_t cut = core::text::utf8_unfinished_tail(pending_);
    std::string out = core::text::valid_utf8(std::string_view(pending_).substr(0, cut));
    pending_.erase(0, cut);
    return out;
}

Result<LlamaEngine> LlamaEngine::load(const std::filesystem::path& path, std::string label, std::uint32_t n_ctx) {
    auto backend = BackendToken::acquire();
    // From here on, an early return destroys the local token and so releases the backend for
    // another attempt.
    if (!backend) return backend.error();

    llama_model_params params = llama_model_default_params();
    // Asks for every layer to be offloaded if a GPU backend is present.
    params.n_gpu_layers = INT32_MAX;
    // Drops errors left by earlier calls on this thread, so `last_error` can report only this
    // load.
    t_last_error.clear();
    llama_model* raw = llama_model_load_from_file(path.c_str(), params);
    if (!raw)
        return AppError::other(
            fmt::format("failed to load model: {}", last_error(fmt::format("could not load {}", path.string()))));
    auto inner = std::make_shared<Inner>();
    // `Inner` declares the backend before the model, and members are destroyed in reverse, so the
    // model is freed while its backend is still up. Keep that order.
    inner->backend = std::move(*backend);
    inner->model.reset(raw);
    // Reads `label`, so it has to come before the move below.
    inner->chat_template = choose_template(raw, label);
    inner->label = std::move(label);
    inner->n_ctx = n_ctx;
    inner->n_threads = thread_count(usable_cpus());
    return LlamaEngine(std::move(inner));
}

// Works on a context of its own, so nothing of an earlier conversation leaks into this one. The
// caller's `inner` keeps the model alive throughout, and the context is freed before the function
// returns.
Result<std::string> LlamaEngine::run(const std::shared_ptr<Inner>& inner, const CompletionRequest& request) {
    // The messages are passed as C strings, which would end silently at an embedded NUL.
    for (const std::string* text : {&request.system, &request.user})
        if (text->find('\0') != std::string::npos) return AppError::other("chat message: the text contains a NUL byte");
    llama_chat_message msgs[2] = {{"system", request.system.c_str()}, {"user", request.user.c_str()}};
    auto prompt = apply_template(inner->chat_template, msgs, 2);
    if (!prompt) return prompt.error();

    const llama_vocab* vocab = llama_model_get_vocab(inner->model.get());
    const auto plen = static_cast<int32_t>(prompt->size());
    // With no room for output the call returns the negated count, so -37 means 37 tokens. The
    // `false` adds no extra start token and the `true` lets the template's markers be read as
    // special tokens.
    int32_t n = llama_tokenize(vocab, prompt->data(), plen, nullptr, 0, false, true);
    // Handled first because negating INT32_MIN below would overflow.
    if (n == INT32_MIN) return AppError::other("tokenize: the prompt is too long");
    std::vector<llama_token> tokens(static_cast<std::size_t>(n < 0 ? -n : n));
    n = llama_tokenize(vocab, prompt->data(), plen, tokens.data(), static_cast<int32_t>(tokens.size()), false, true);
    if (n < 0) return AppError::other(fmt::format("tokenize: {} tokens do not fit", -n));
    tokens.resize(static_cast<std::size_t>(n));
    // At least one position must remain for the answer: a prompt of `n_ctx` - 1 tokens yields a
    // single generated token.
    if (tokens.size() >= inner->n_ctx) return AppError::other("prompt is larger than the model context window");

    constexpr int32_t kBatch = 2048;
    llama_context_params cparams = llama_context_default_params();
    cparams.n_ctx = inner->n_ctx;
    cparams.n_batch = kBatch;
    cparams.n_threads = inner->n_threads;
    cparams.n_threads_batch = inner->n_threads;
    t_last_error.clear();
    std::unique_ptr<llama_context, ContextFree> ctx(llama_init_from_model(inner->model.get(), cparams));
    if (!ctx) return AppError::other(fmt::format("create context: {}", last_error("llama.cpp returned no context")));

    Batch batch(kBatch);
    // A prompt of 5000 tokens is decoded as 2048, 2048 and 904. Positions run on across the
    // batches, and only the very last token asks for logits, since sampling starts there.
    for (std::size_t start = 0; start < tokens.size(); start += kBatch) {
        batch.clear();
        std::size_t end = std::min(tokens.size(), start + kBatch);
        for (std::size_t i = start; i < end; ++i)
            batch.add(tokens[i], static_cast<llama_pos>(i), i + 1 == tokens.size());
        if (int32_t rc = llama_decode(ctx.get(), batch.b); rc != 0)
            return AppError::other(fmt::format("decode prompt: llama_decode returned {}", rc));
    }

    std::unique_ptr<llama_sampler, SamplerFree> sampler;
    // Zero or below means the likeliest token is taken each time, with no random draw.
    if (request.temperature <= 0) {
        sampler.reset(llama_sampler_init_greedy());
    } else {
        llama_sampler_chain_params sp = llama_sampler_chain_default_params();
        sp.no_perf = false;
        sampler.reset(llama_sampler_chain_init(sp));
        // The chain owns the samplers added to it and applies them in this order: candidates are
        // narrowed, then rescaled, and the last one draws. Its seed is constant, so the random
        // sequence restarts the same way for each request.
        llama_sampler_chain_add(sampler.get(), llama_sampler_init_top_k(40));
        llama_sampler_chain_add(sampler.get(), llama_sampler_init_top_p(0.95f, 1));
        llama_sampler_chain_add(sampler.get(), llama_sampler_init_temp(request.temperature));
        llama_sampler_chain_add(sampler.get(), llama_sampler_init_dist(0x5EEDCA11u));
    }

    std::string out;
    Utf8Joiner joiner;
    auto pos = static_cast<std::uint64_t>(tokens.size());
    for (std::uint64_t i = 0; i < request.max_tokens; ++i) {
        // Reads the scores of the last token in the batch just decoded, index 903 after the
        // 5000-token prompt and 0 after a generated token. The batch must therefore not be cleared
        // before this call.
        llama_token tok = llama_sampler_sample(sampler.get(), ctx.get(), batch.b.n_tokens - 1);
        llama_sampler_accept(sampler.get(), tok);
        // Checked before the token becomes text, so the end marker stays out of the answer.
        if (llama_vocab_is_eog(vocab, tok)) break;
        char buf[256];
        int32_t len = llama_token_to_piece(vocab, tok, buf, sizeof buf, 0, false);
        if (len > 0) {
            out += joiner.push(std::string_view(buf, static_cast<std::size_t>(len)));
        } else if (len < 0) {
            // A negative length is the size the piece needs, negated; the call is repeated with a
            // buffer of that size.
            std::string big(static_cast<std::size_t>(-len), '\0');
            len = llama_token_to_piece(vocab, tok, big.data(), static_cast<int32_t>(big.size()), 0, false);
            if (len > 0) out += joiner.push(std::string_view(big.data(), static_cast<std::size_t>(len)));
        }
        batch.clear();
        batch.add(tok, static_cast<llama_pos>(pos), true);
        ++pos;
        // The context is full, so the token can't be decoded for a successor. Its text is already
        // in `out`, and the answer so far is returned as a success.
        if (pos >= inner->n_ctx) break;
        if (int32_t rc = llama_decode(ctx.get(), batch.b); rc != 0)
            return AppError::other(fmt::format("decode: llama_decode returned {}", rc));
    }
    return out;
}

boost::asio::awaitable<Result<std::string>> LlamaEngine::complete(CompletionRequest request) {
    // The job shares ownership of `inner` and owns the request, so it can finish even if the
    // engine object is destroyed meanwhile.
    auto job = [inner = inner_, request = std::move(request)]() mutable -> Result<std::string> {
        // This job may hold the last reference to the model and so to the process's one
        // backend (the engine was dropped while it ran). The pool destroys a finished job
        // only after the caller has resumed, so the reference goes here, before the
        // result is handed back: a model load right after `complete` finds the backend free.
        const std::shared_ptr<Inner> held = std::exchange(inner, nullptr);
        // Exceptions become errors here, inside the job, so `complete` reports them the same way
        // as a failed decode.
        Result<std::string> out = [&]() -> Result<std::string> {
            try {
                return run(held, request);
            } catch (const std::exception& e) {
                return AppError::other(fmt::format("inference task panicked: {}", e.what()));
            } catch (...) {
                return AppError::other("inference task panicked: unknown failure");
            }
        }();
        return out;
    };
    co_return co_await platform::runtime::spawn_blocking(std::move(job));
}

}  // namespace ai::llama
