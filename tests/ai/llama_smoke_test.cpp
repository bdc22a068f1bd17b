// Links the prebuilt llama.cpp, loads the CPU backends from the library directory and
// tokenizes with a vocabulary-only model file.

#include <ggml-backend.h>
#include <gtest/gtest.h>
#include <llama.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ModelFree {
    void operator()(llama_model* m) const { llama_model_free(m); }
};
using ModelPtr = std::unique_ptr<llama_model, ModelFree>;

// Backends register once per process.
void load_backends() {
    static const bool loaded = [] {
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        ggml_backend_load_all_from_path(TERNIK_LLAMA_LIB_DIR);
        llama_backend_init();
        return true;
    }();
    (void)loaded;
}

ModelPtr load_vocab(const std::string& file) {
    llama_model_params params = llama_model_default_params();
    params.vocab_only = true;
    std::string path = (std::filesystem::path(TERNIK_LLAMA_MODELS_DIR) / file).string();
    return ModelPtr(llama_model_load_from_file(path.c_str(), params));
}

std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text) {
    std::vector<llama_token> tokens(text.size() + 8);
    int n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                           static_cast<int32_t>(tokens.size()), /*add_special=*/true, /*parse_special=*/false);
    if (n < 0) return {};
    tokens.resize(static_cast<std::size_t>(n));
    return tokens;
}

TEST(LlamaSmoke, CpuBackendLoadsFromLibraryDirectory) {
    load_backends();
    ASSERT_GT(ggml_backend_dev_count(), 0u);
    EXPECT_NE(ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU), nullptr);
}

TEST(LlamaSmoke, SpmVocabularyTokenizesKnownSentences) {
    load_backends();
    ModelPtr model = load_vocab("ggml-vocab-llama-spm.gguf");
    ASSERT_NE(model, nullptr);
    const llama_vocab* vocab = llama_model_get_vocab(model.get());
    ASSERT_TRUE(llama_vocab_get_add_bos(vocab));

    // "Hello world" is a leading BOS and the two word pieces "▁Hello" and "▁world".
    std::vector<llama_token> hello = tokenize(vocab, "Hello world");
    EXPECT_EQ(hello, (std::vector<llama_token>{llama_vocab_bos(vocab), 15043, 3186}));

    // BOS and twelve pieces: the common words are whole pieces, "fox" splits into
    // "▁fo" "x", "jumps" into "▁j" "umps", and the full stop stands alone.
    std::vector<llama_token> fox = tokenize(vocab, "The quick brown fox jumps over the lazy dog.");
    ASSERT_FALSE(fox.empty());
    EXPECT_EQ(fox.front(), llama_vocab_bos(vocab));
    EXPECT_EQ(fox.size(), 13u);
}

}  // namespace
