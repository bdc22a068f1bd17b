// The catalogue, the model files' places, the active model and the memory fit.

#include "ai/model.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace {

using namespace ai::model;
namespace fs = std::filesystem;

// Binary unit, while the catalogue's sizes are decimal: 8 * GiB is 8,589,934,592 bytes. The 64-bit
// type keeps products such as 64 * GiB from overflowing.
constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;

// Leaves ai_model and ai_model_path at their defaults, which the ActiveModel test relies on when
// it first expects no active model.
core::config::AppConfig config_in(const fs::path& dir) {
    core::config::AppConfig c;
    c.data_dir = dir;
    c.db_path = dir / "ternik.db";
    return c;
}

// Creates missing parent directories first, because opening an ofstream does not. The temporary
// stream dies at the end of its statement, so the file is flushed and closed before the caller
// inspects it; an existing file is replaced, not appended to.
void write_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(Catalog, NineEntriesInTableOrderWithResolvedAddresses) {
    auto all = catalog();
    ASSERT_EQ(all.size(), 9u);
    std::vector<std::string> ids;
    for (const auto& s : all) {
        ids.push_back(s.id);
        EXPECT_EQ(s.context_len, 8192u) << s.id;
        EXPECT_EQ(s.quant, "Q4_K_M") << s.id;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"qwen3-1.7b", "llama-3.2-3b", "gemma4-e2b", "qwen3-4b-2507", "qwen2.5-3b",
                                             "gemma4-e4b", "qwen3-8b", "qwen3-14b", "qwen3-30b-a3b-2507"}));
    int picked = 0;
    for (const auto& s : all) picked += s.recommended;
    EXPECT_EQ(picked, 1);
    EXPECT_TRUE(all[3].recommended);

    EXPECT_EQ(all[0].url,
              "https://huggingface.co/bartowski/Qwen_Qwen3-1.7B-GGUF/resolve/main/Qwen_Qwen3-1.7B-Q4_K_M.gguf");
    // The Llama entry comes from the second publisher under a lower-case remote name.
    EXPECT_EQ(all[1].url,
              "https://huggingface.co/hugging-quants/Llama-3.2-3B-Instruct-Q4_K_M-GGUF/resolve/main/"
              "llama-3.2-3b-instruct-q4_k_m.gguf");
    EXPECT_EQ(all[1].file_name, "Llama-3.2-3B-Instruct-Q4_K_M.gguf");

    // The base ends in a slash, yet the expected address has a single slash after the port, so
    // joining must not double it. The made-up names "one" and "two" show which publisher an entry
    // uses.
    Hub local{"http://127.0.0.1:5000/", "one", "two"};
    EXPECT_EQ(entry_by_id("qwen3-8b", local)->url,
              "http://127.0.0.1:5000/one/Qwen_Qwen3-8B-GGUF/resolve/main/Qwen_Qwen3-8B-Q4_K_M.gguf");
    EXPECT_EQ(entry_by_id("llama-3.2-3b", local)->url.rfind("http://127.0.0.1:5000/two/", 0), 0u);
}

// What the model list shows of each entry, and what sizes its memory fit and downloads.
TEST(Catalog, NamesParametersLicencesSizesAndBlurbs) {
    // Rows stand in catalogue order and are matched by index, so adding or moving a catalogue
    // entry needs the same change here.
    struct Row {
        const char* name;
        const char* file_name;
        const char* params;
        const char* license;
        std::uint64_t size_bytes;
        std::uint8_t ram_tier;
        const char* blurb;
    } rows[] = {
        {"Qwen3-1.7B", "Qwen_Qwen3-1.7B-Q4_K_M.gguf", "1.7B", "Apache-2.0", 1'280'000'000, 0,
         "Fastest and tiniest. Best fit for low-RAM Macs; weakest JSON."},
        {"Llama 3.2 3B Instruct", "Llama-3.2-3B-Instruct-Q4_K_M.gguf", "3B", "Llama 3.2", 2'000'000'000, 0,
         "Solid and highly tunable; heavier runtime RAM than its size."},
        {"Gemma 4 E2B", "google_gemma-4-E2B-it-Q4_K_M.gguf", "E2B (edge)", "Apache-2.0", 3'460'000'000, 0,
         "Google's edge-tuned model, multimodal. On-device focus."},
        {"Qwen3-4B Instruct 2507", "Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf", "4B", "Apache-2.0", 2'500'000'000, 1,
         "Best small instruction-follower. Non-thinking, fast \u2014 recommended."},
        {"Qwen2.5-3B Instruct", "Qwen2.5-3B-Instruct-Q4_K_M.gguf", "3B", "Apache-2.0", 2'000'000'000, 1,
         "The previous default. Reliable, but superseded by Qwen3-4B."},
        {"Gemma 4 E4B", "google_gemma-4-E4B-it-Q4_K_M.gguf", "E4B (edge)", "Apache-2.0", 5'410'000'000, 1,
         "Stronger edge model, multimodal; larger footprint than Qwen3-4B."},
        {"Qwen3-8B", "Qwen_Qwen3-8B-Q4_K_M.gguf", "8B", "Apache-2.0", 5'000'000'000, 2,
         "Noticeably stronger; comfortable on a 16 GB Mac."},
        {"Qwen3-14B", "Qwen_Qwen3-14B-Q4_K_M.gguf", "14B", "Apache-2.0", 9'000'000'000, 2,
         "High-accuracy headroom for 24 GB+ Macs."},
        {"Qwen3-30B-A3B Instruct 2507", "Qwen_Qwen3-30B-A3B-Instruct-2507-Q4_K_M.gguf", "30B-A3B (MoE)", "Apache-2.0",
         18'600'000'000, 3, "MoE: 30B total, 3B active \u2014 fast for its size. Wants 32 GB+."},
    };
    auto all = catalog();
    // Must be fatal: with unequal counts the loop below could index past the end of rows.
    ASSERT_EQ(all.size(), std::size(rows));
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].id);
        EXPECT_EQ(all[i].name, rows[i].name);
        EXPECT_EQ(all[i].file_name, rows[i].file_name);
        EXPECT_EQ(all[i].params, rows[i].params);
        EXPECT_EQ(all[i].license, rows[i].license);
        EXPECT_EQ(all[i].size_bytes, rows[i].size_bytes);
        EXPECT_EQ(all[i].ram_tier, rows[i].ram_tier);
        EXPECT_EQ(all[i].blurb, rows[i].blurb);
    }
}

TEST(Catalog, LookupIsExact) {
    EXPECT_EQ(entry_by_id("qwen3-8b")->name, "Qwen3-8B");
    // The misses are a display name that differs in case, a trailing space, an empty id, and
    // "custom", the id a custom file gets, which is not in the catalogue.
    for (const char* miss : {"Qwen3-8B", "qwen3-8b ", "", "custom"}) EXPECT_FALSE(entry_by_id(miss)) << miss;
}

TEST(Catalog, PartialFileSitsBesideTheModelFile) {
    auto c = config_in("/data");
    auto llama = *entry_by_id("llama-3.2-3b");
    EXPECT_EQ(model_path(c, llama), fs::path("/data/models/Llama-3.2-3B-Instruct-Q4_K_M.gguf"));
    // The last extension is replaced instead of .part being appended; the earlier dot in "3.2"
    // stays.
    EXPECT_EQ(partial_path(c, llama), fs::path("/data/models/Llama-3.2-3B-Instruct-Q4_K_M.part"));
}

TEST(Catalog, OnlyARegularGgufFileCountsAsInstalled) {
    test_support::TempDir dir;
    auto c = config_in(dir.path());
    auto model_entry = *entry_by_id("qwen3-8b");
    EXPECT_FALSE(is_installed(c, model_entry));
    write_file(model_path(c, model_entry), "");
    EXPECT_FALSE(is_installed(c, model_entry)) << "an empty file";
    write_file(model_path(c, model_entry), "<html>not found</html>");
    EXPECT_FALSE(is_installed(c, model_entry)) << "an error page";
    // The file has to go before a directory can take its path. The later remove clears that
    // directory in turn, which fs::remove can do because it is empty.
    fs::remove(model_path(c, model_entry));
    fs::create_directories(model_path(c, model_entry));
    EXPECT_FALSE(is_installed(c, model_entry)) << "a directory";
    fs::remove(model_path(c, model_entry));
    write_file(model_path(c, model_entry), "GGUF\x03\0\0\0");
    EXPECT_TRUE(is_installed(c, model_entry));
}

// The steps share one config and one directory, so each builds on the files and settings left by
// those before it; reordering them changes what is tested.
TEST(ActiveModel, CustomPathThenInstalledPreferenceThenNone) {
    test_support::TempDir dir;
    auto c = config_in(dir.path());
    EXPECT_FALSE(resolve_active(c));

    c.ai_model = "qwen3-8b";
    EXPECT_FALSE(resolve_active(c)) << "preferred but not downloaded";
    auto model_entry = *entry_by_id("qwen3-8b");
    write_file(model_path(c, model_entry), "GGUF....");
    auto active = resolve_active(c);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->first, model_entry);
    EXPECT_EQ(active->second, model_path(c, model_entry));

    // A custom file that exists wins; one that does not is ignored.
    c.ai_model_path = dir.path() / "missing.gguf";
    // ai_model still names an installed entry, so a custom path without a file falls back to it
    // instead of yielding nothing.
    EXPECT_EQ(resolve_active(c)->first.id, "qwen3-8b");
    c.ai_model_path = dir.path() / "mine.gguf";
    write_file(*c.ai_model_path, "GGUF....");
    // Both candidates exist now, so this result proves precedence and not mere availability.
    active = resolve_active(c);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->first.id, "custom");
    EXPECT_EQ(active->first.name, "mine.gguf");
    EXPECT_EQ(active->first.blurb, "Custom model from ai_model_path.");
    EXPECT_EQ(active->first.context_len, 8192u);
    EXPECT_EQ(active->second, *c.ai_model_path);

    // A preferred model whose file was deleted leaves nothing active.
    c.ai_model_path.reset();
    fs::remove(model_path(c, model_entry));
    EXPECT_FALSE(resolve_active(c));
    c.ai_model = "no-such-model";
    EXPECT_FALSE(resolve_active(c));
}

// The path "/" has an empty filename(), so there is nothing to name the entry after and the
// fallback applies. A custom file's parameter count is shown as a dash.
TEST(ActiveModel, CustomModelWithoutFileNameIsNamedGenerically) {
    EXPECT_EQ(custom_entry("/").name, "Custom model");
    EXPECT_EQ(custom_entry("/x/model.gguf").params, "\u2014");
}

TEST(MemoryFit, CatalogueAgainstCommonMemorySizes) {
    // At 8 GiB the limits are about 4.72e9 bytes (x 0.55) and 6.44e9 (x 0.75). With the 0.7e9
    // overhead gemma4-e2b needs 4.16e9 and fits, gemma4-e4b needs 6.11e9 and is tight, and
    // qwen3-14b needs 9.7e9 and is too big.
    struct Case {
        std::uint64_t ram;
        std::vector<Fit> fits;  // catalogue order
        std::set<std::string> recommended;
    };
    const Fit F = Fit::Fits, T = Fit::Tight, X = Fit::TooBig;
    const std::vector<Case> cases = {
        {8 * GiB, {F, F, F, F, F, T, T, X, X}, {"gemma4-e2b", "qwen3-4b-2507", "llama-3.2-3b"}},
        {16 * GiB, {F, F, F, F, F, F, F, T, X}, {"gemma4-e4b", "qwen3-8b", "gemma4-e2b"}},
        {24 * GiB, {F, F, F, F, F, F, F, F, T}, {"qwen3-14b", "gemma4-e4b", "qwen3-8b"}},
        {32 * GiB, {F, F, F, F, F, F, F, F, T}, {"qwen3-14b", "gemma4-e4b", "qwen3-8b"}},
        {64 * GiB, {F, F, F, F, F, F, F, F, F}, {"qwen3-30b-a3b-2507", "qwen3-14b", "gemma4-e4b"}},
        {1 * GiB, {X, X, X, X, X, X, X, X, X}, {}},
    };
    auto all = catalog();
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(fit(all[i].size_bytes, c.ram), c.fits[i]) << all[i].id << " with " << c.ram / GiB << " GiB";
        // The expected sets are the three largest entries that fit, with tight ones left out. At 8
        // GiB llama-3.2-3b and qwen2.5-3b tie at 2.0e9 bytes for the last place, and the earlier
        // catalogue entry is expected. Sets compare without order, so ranking is not checked.
        EXPECT_EQ(recommended_ids(c.ram), c.recommended) << c.ram / GiB << " GiB";
    }
}

TEST(MemoryFit, BoundariesAndUnknownMemory) {
    // need = size + 700,000,000; fits at exactly RAM x 0.55, tight at exactly RAM x 0.75.
    EXPECT_EQ(fit(400'000'000, 2'000'000'000), Fit::Fits);  // 1.1e9 == 2e9 x 0.55
    // One byte past the limit changes the verdict, so the comparison must include the limit itself
    // and must not round to coarser units.
    EXPECT_EQ(fit(400'000'001, 2'000'000'000), Fit::Tight);
    EXPECT_EQ(fit(800'000'000, 2'000'000'000), Fit::Tight);  // 1.5e9 == 2e9 x 0.75
    EXPECT_EQ(fit(800'000'001, 2'000'000'000), Fit::TooBig);
    // Even a one-byte model is Unknown, so missing memory information decides before size does.
    EXPECT_EQ(fit(1, std::nullopt), Fit::Unknown);
    EXPECT_TRUE(recommended_ids(std::nullopt).empty());
}

}  // namespace
