// The llama.cpp engine on tiny model files that the test writes itself: one block,
// a 16-wide embedding, the tokenizer of a vocabulary-only model of the release, and
// weights rigged so that greedy decoding follows a chosen token chain.

#include <ggml.h>
#include <gguf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "ai/llama.h"
#include "ai/mod.h"
#include "platform/runtime.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ai::llama::LlamaEngine;

// Dimension 0 is shared by the tokens outside the chain, which leaves 15 for chain entries.
constexpr int kEmbd = 16;

struct Vocab {
    std::vector<std::string> tokens;
    std::uint32_t eos = 0;
    // The index in the vector is the token id. An unknown text marks the test as failed but does
    // not stop it; the caller goes on with id 0.
    int id(const std::string& text) const {
        for (std::size_t i = 0; i < tokens.size(); ++i)
            if (tokens[i] == text) return static_cast<int>(i);
        ADD_FAILURE() << "no token " << text;
        return 0;
    }
};

const fs::path& vocab_file() {
    static const fs::path p = fs::path(TERNIK_LLAMA_MODELS_DIR) / "ggml-vocab-llama-spm.gguf";
    return p;
}

const Vocab& vocab() {
    static const Vocab v = [] {
        Vocab out;
        // The first field is no_alloc and the second asks for no tensor context, so only the
        // metadata is read. The token texts are copied into std::string because the pointers from
        // gguf belong to the context freed below.
        gguf_init_params params{true, nullptr};
        gguf_context* g = gguf_init_from_file(vocab_file().c_str(), params);
        int64_t k = gguf_find_key(g, "tokenizer.ggml.tokens");
        for (std::size_t i = 0; i < gguf_get_arr_n(g, k); ++i) out.tokens.emplace_back(gguf_get_arr_str(g, k, i));
        out.eos = gguf_get_val_u32(g, gguf_find_key(g, "tokenizer.ggml.eos_token_id"));
        gguf_free(g);
        return out;
    }();
    return v;
}

// A model whose next token depends only on the current one: `chain` maps a token to
// its successor (at most kEmbd - 1 entries); every other token is followed by `fallback`.
void write_model(const fs::path& path, int fallback, const std::map<int, int>& chain,
                 const char* chat_template = nullptr) {
    const auto n_vocab = static_cast<int64_t>(vocab().tokens.size());
    gguf_init_params params{true, nullptr};
    gguf_context* src = gguf_init_from_file(vocab_file().c_str(), params);
    gguf_context* g = gguf_init_empty();
    // The tokenizer of the vocabulary model, the rest of our own.
    gguf_set_kv(g, src);
    // Removing a key shifts the ones after it, so the loop runs from the back. The key is copied
    // first, because the pointer refers to the entry that is being removed.
    for (int64_t i = gguf_get_n_kv(g) - 1; i >= 0; --i) {
        std::string key = gguf_get_key(g, i);
        if (key.rfind("tokenizer.", 0) != 0) gguf_remove_key(g, key.c_str());
    }
    // Drops any template that came along, so that the file has one only when the caller passes it.
    gguf_remove_key(g, "tokenizer.chat_template");
    gguf_free(src);
    gguf_set_val_str(g, "general.architecture", "llama");
    gguf_set_val_str(g, "general.name", "tiny");
    gguf_set_val_u32(g, "llama.context_length", 8192);
    gguf_set_val_u32(g, "llama.embedding_length", kEmbd);
    gguf_set_val_u32(g, "llama.block_count", 1);
    gguf_set_val_u32(g, "llama.feed_forward_length", kEmbd);
    gguf_set_val_u32(g, "llama.attention.head_count", 1);
    gguf_set_val_u32(g, "llama.attention.head_count_kv", 1);
    gguf_set_val_u32(g, "llama.rope.dimension_count", kEmbd);
    gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    if (chat_template) gguf_set_val_str(g, "tokenizer.chat_template", chat_template);

    // Room for three tables of vocabulary size, of which two are used, and for 64 small matrices,
    // of which seven are used; the norms and the bookkeeping fit in the rest. The last field is
    // no_alloc = false, so the tensor data lives inside this context.
    ggml_init_params ip{static_cast<std::size_t>(3 * n_vocab * kEmbd * 4 + 64 * kEmbd * kEmbd * 4 + (1 << 20)),
                        nullptr, false};
    ggml_context* ctx = ggml_init(ip);
    // A second size of 0 asks for a one-dimensional tensor. The memory is cleared because ggml
    // does not do it, and the weights not set later must be zero. The gguf context refers to this
    // data without copying it.
    auto tensor = [&](const char* name, int64_t ne0, int64_t ne1) {
        ggml_tensor* t = ne1 ? ggml_new_tensor_2d(ctx, GGML_TYPE_F32, ne0, ne1) : ggml_new_tensor_1d(ctx, GGML_TYPE_F32, ne0);
        ggml_set_name(t, name);
        std::memset(t->data, 0, ggml_nbytes(t));
        gguf_add_tensor(g, t);
        return static_cast<float*>(t->data);
    };
    // Token t's embedding is one-hot at its dimension: 0 for most, 1.. for the chain.
    float* embd = tensor("token_embd.weight", kEmbd, n_vocab);
    float* out = tensor("output.weight", kEmbd, n_vocab);
    float* norm = tensor("output_norm.weight", kEmbd, 0);
    // The final norm multiplies by these weights; zeros would wipe out the state and make all
    // logits equal.
    for (int i = 0; i < kEmbd; ++i) norm[i] = 1;
    std::map<int, int> dim_of;
    int next_dim = 1;
    for (auto [from, to] : chain) dim_of[from] = next_dim++;
    for (int64_t t = 0; t < n_vocab; ++t) {
        auto it = dim_of.find(static_cast<int>(t));
        embd[t * kEmbd + (it == dim_of.end() ? 0 : it->second)] = 1;
    }
    // Row t of the output table scores token t. With the chain {a, b}, token a lights its own
    // dimension d, and of the chain's entries only the one for a writes to d, in row b, so b wins.
    // A token outside the chain lights dimension 0, where only the fallback row answers.
    out[fallback * kEmbd + 0] = 1;
    for (auto [from, to] : chain) out[to * kEmbd + dim_of[from]] = 1;
    // The block adds nothing: every weight of it is zero.
    for (const char* name : {"blk.0.attn_norm.weight", "blk.0.ffn_norm.weight"}) tensor(name, kEmbd, 0);
    for (const char* name : {"blk.0.attn_q.weight", "blk.0.attn_k.weight", "blk.0.attn_v.weight",
                             "blk.0.attn_output.weight", "blk.0.ffn_gate.weight", "blk.0.ffn_down.weight",
                             "blk.0.ffn_up.weight"})
        tensor(name, kEmbd, kEmbd);
    // The last argument is only_meta, so false writes the weights too. The ggml context must
    // outlive this call because it owns them.
    ASSERT_TRUE(gguf_write_to_file(g, path.c_str(), false));
    ggml_free(ctx);
    gguf_free(g);
}

// The prompt is the same in each request built here, so its token count can be measured with one
// engine and used for the next.
ai::CompletionRequest request(std::uint64_t max_tokens, float temperature = 0) {
    return ai::CompletionRequest{"Be brief.", "Say something.", max_tokens, temperature};
}

std::string complete(LlamaEngine& engine, ai::CompletionRequest r) {
    auto out = platform::runtime::block_on(engine.complete(std::move(r)));
    EXPECT_TRUE(out) << out.error().display();
    return out ? *out : std::string("<error>");
}

class LlamaEngineTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    fs::path file(const char* name) const { return dir.path() / name; }
};

TEST_F(LlamaEngineTest, GreedyGenerationFollowsTheRiggedChain) {
    const int x = vocab().id("x");
    write_model(file("x.gguf"), x, {});
    auto engine = LlamaEngine::load(file("x.gguf"), "Tiny", 512);
    ASSERT_TRUE(engine) << engine.error().display();
    EXPECT_EQ(engine->model_label(), "Tiny");
    EXPECT_EQ(engine->chat_template(), "chatml") << "the model has no template of its own";

    EXPECT_EQ(complete(*engine, request(0)), "");
    EXPECT_EQ(complete(*engine, request(7)), "xxxxxxx");
    EXPECT_EQ(complete(*engine, request(7, -1)), "xxxxxxx") << "negative temperature is greedy";
    // A positive temperature samples with a fixed seed: the same text every time.
    std::string warm = complete(*engine, request(12, 0.8f));
    // The rigged token leads by a finite margin, so sampling may pick others. The test therefore
    // compares two runs with each other and does not expect a row of x.
    EXPECT_EQ(complete(*engine, request(12, 0.8f)), warm);

    // A second backend cannot start while this engine holds one.
    auto second = LlamaEngine::load(file("x.gguf"), "Tiny", 512);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message().rfind("llama backend init failed: ", 0), 0u);
}

TEST_F(LlamaEngineTest, EndOfGenerationFirstGivesEmptyText) {
    write_model(file("eos.gguf"), static_cast<int>(vocab().eos), {});
    auto engine = LlamaEngine::load(file("eos.gguf"), "Tiny", 512);
    ASSERT_TRUE(engine);
    EXPECT_EQ(complete(*engine, request(50)), "");
}

TEST_F(LlamaEngineTest, CharacterSplitAcrossTokensComesOutWhole) {
    // U+4E2D is E4 B8 AD: three byte tokens in a row, then the end.
    const int a = vocab().id("<0xE4>"), b = vocab().id("<0xB8>"), c = vocab().id("<0xAD>");
    const int eos = static_cast<int>(vocab().eos);
    // The prompt is followed by a, the fallback, and then the chain gives b, c and the end token.
    // That is four steps, so a limit of 10 does not cut it off.
    write_model(file("zh.gguf"), a, {{a, b}, {b, c}, {c, eos}});
    auto engine = LlamaEngine::load(file("zh.gguf"), "Tiny", 512);
    ASSERT_TRUE(engine);
    EXPECT_EQ(complete(*engine, request(10)), "\u4e2d");
    // Cut after two of the three bytes: nothing half-made comes out.
    EXPECT_EQ(complete(*engine, request(2)), "");
}

TEST_F(LlamaEngineTest, PromptMustBeShorterThanTheContext) {
    const int x = vocab().id("x");
    write_model(file("x.gguf"), x, {});
    std::size_t prompt_tokens = 0;
    {
        // Generation that fills the context stops there: the rest is the prompt.
        auto engine = LlamaEngine::load(file("x.gguf"), "Tiny", 64);
        ASSERT_TRUE(engine);
        std::string out = complete(*engine, request(1000));
        ASSERT_GT(out.size(), 0u);
        // Each generated token is the single character x, so the length of the text is the number
        // of tokens. If 50 come out of a context of 64, the prompt took 14.
        prompt_tokens = 64 - out.size();
    }
    {
        // The blocks matter: the engine before must be destroyed first, since a second one cannot
        // start its backend beside it. A context of exactly the prompt's size leaves no slot to
        // generate into.
        auto engine = LlamaEngine::load(file("x.gguf"), "Tiny", static_cast<std::uint32_t>(prompt_tokens));
        ASSERT_TRUE(engine);
        auto r = platform::runtime::block_on(engine->complete(request(5)));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "prompt is larger than the model context window");
    }
    auto engine = LlamaEngine::load(file("x.gguf"), "Tiny", static_cast<std::uint32_t>(prompt_tokens + 1));
    ASSERT_TRUE(engine);
    EXPECT_EQ(complete(*engine, request(5)), "x") << "one slot left: one token";
    // The explicit length 3 keeps the zero byte in the string; built from the bare literal, it
    // would end after "b".
    auto nul = platform::runtime::block_on(engine->complete({"a", std::string("b\0c", 3), 5, 0}));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().message().rfind("chat message: ", 0), 0u);
}

TEST_F(LlamaEngineTest, UnsupportedTemplateFallsBackToChatml) {
    write_model(file("t.gguf"), vocab().id("x"), {}, "{% for m in messages %}{{ m.unknown_thing }}{% endfor %}");
    auto engine = LlamaEngine::load(file("t.gguf"), "Tiny", 512);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->chat_template(), "chatml");
    EXPECT_EQ(complete(*engine, request(3)), "xxx");
}

TEST_F(LlamaEngineTest, MissingOrForeignFilesFailToLoadAndReleaseTheBackend) {
    std::ofstream(file("page.gguf")) << "<html>Not found</html>";
    for (const char* name : {"absent.gguf", "page.gguf"}) {
        auto r = LlamaEngine::load(file(name), "Tiny", 512);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().message().rfind("failed to load model: ", 0), 0u) << r.error().message();
    }
    write_model(file("x.gguf"), vocab().id("x"), {});
    EXPECT_TRUE(LlamaEngine::load(file("x.gguf"), "Tiny", 512)) << "the failed loads let the backend go";
}

TEST_F(LlamaEngineTest, EngineCacheLoadsEachModelOnce) {
    write_model(file("x.gguf"), vocab().id("x"), {});
    write_model(file("eos.gguf"), static_cast<int>(vocab().eos), {});
    auto handle = std::make_shared<ai::EngineHandle>();
    ai::model::ModelEntry model_entry = ai::model::custom_entry(file("x.gguf"));
    // The cache tells models apart by id, so the test sets ids of its own. Below, a copy with the
    // id "two" counts as another model.
    model_entry.id = "one";
    auto first = platform::runtime::block_on(ai::engine_for(handle, model_entry, file("x.gguf")));
    auto again = platform::runtime::block_on(ai::engine_for(handle, model_entry, file("x.gguf")));
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->get(), again->get());
    EXPECT_EQ((*first)->model_label(), "x.gguf");

    // While an old engine is still held elsewhere (a generation in flight), another
    // model cannot start its backend; once it is let go, the switch works.
    ai::model::ModelEntry other = model_entry;
    other.id = "two";
    // The handle gives up its reference, but first and again still own the old engine and with it
    // the backend. The failed switch leaves the slot empty and does not put the old engine back.
    auto blocked = platform::runtime::block_on(ai::engine_for(handle, other, file("eos.gguf")));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message().rfind("llama backend init failed: ", 0), 0u);
    EXPECT_FALSE(handle->cached);
    // The arrow reaches through the result to the shared pointer inside. Both must be reset, as
    // either one alone would keep the engine alive.
    first->reset();
    again->reset();
    auto switched = platform::runtime::block_on(ai::engine_for(handle, other, file("eos.gguf")));
    ASSERT_TRUE(switched) << switched.error().display();
    auto text = platform::runtime::block_on((*switched)->complete(request(5)));
    ASSERT_TRUE(text);
    // Empty text shows that the new model answered; the old one would have given "xxxxx".
    EXPECT_EQ(*text, "");
    handle->cached.reset();
}

TEST(LlamaThreads, HalfTheCpusAtLeastTwo) {
    // A count of 0, which the standard library reports when it cannot tell, gives 4. Otherwise the
    // half is rounded down, so 5 gives 2, and a single CPU is raised to 2.
    const std::vector<std::pair<unsigned, int>> cases = {{0, 4}, {1, 2}, {5, 2}, {6, 3}, {8, 4}, {10, 5}, {12, 6}};
    for (auto [cpus, want] : cases) EXPECT_EQ(ai::llama::thread_count(cpus), want) << cpus;
}

TEST(Utf8Joiner, CarriesIncompleteTailsAndReplacesInvalidBytes) {
    ai::llama::Utf8Joiner j;
    EXPECT_EQ(j.push("a\xF0\x9F"), "a");
    EXPECT_EQ(j.push("\x98"), "");
    // The joiner keeps state between calls, so the order of these pushes matters. F0 9F and then
    // 98 were held back; 80 completes the four bytes of U+1F600, and z follows at once. In the
    // next pair C3 waits for a continuation, and q shows that none is coming.
    EXPECT_EQ(j.push("\x80z"), "\U0001F600z");
    EXPECT_EQ(j.push("\xC3"), "");
    EXPECT_EQ(j.push("q"), "\xEF\xBF\xBDq") << "a lead byte followed by no continuation";
    EXPECT_EQ(j.push("\x80"), "\xEF\xBF\xBD") << "a stray continuation byte";
}

}  // namespace
