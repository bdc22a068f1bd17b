/*
 * Holds the built-in table of downloadable models and decides which model file is in use and which
 * models suit the machine. Table rows become `ModelEntry` values once their download path is
 * resolved against a `Hub`, and the entry's file name then locates the model under the data
 * directory. `resolve_active` ties this to the configuration by preferring a user's own file over
 * a catalog choice that is installed. The sizing functions work on the raw rows and a RAM figure
 * alone. Nothing here changes state or downloads.
 */
#include "ai/model.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include "platform/memory.h"

namespace ai::model {

namespace fs = std::filesystem;

namespace {

// Shared by the catalog rows and by custom files, whose own limit isn't read here.
constexpr std::uint32_t kContext = 8192;

// "{p1}" and "{p2}" stand for the two publisher accounts of the hub.
constexpr std::array<RawModelSpec, 9> kCatalog{{
    {"qwen3-1.7b", "Qwen3-1.7B", "Qwen_Qwen3-1.7B-Q4_K_M.gguf",
     "{p1}/Qwen_Qwen3-1.7B-GGUF/resolve/main/Qwen_Qwen3-1.7B-Q4_K_M.gguf", "1.7B", "Q4_K_M", "Apache-2.0",
     "Fastest and tiniest. Best fit for low-RAM Macs; weakest JSON.", 1'280'000'000, kContext, false, 0},
    {"llama-3.2-3b", "Llama 3.2 3B Instruct", "Llama-3.2-3B-Instruct-Q4_K_M.gguf",
     "{p2}/Llama-3.2-3B-Instruct-Q4_K_M-GGUF/resolve/main/llama-3.2-3b-instruct-q4_k_m.gguf", "3B", "Q4_K_M",
     "Llama 3.2", "Solid and highly tunable; heavier runtime RAM than its size.", 2'000'000'000, kContext, false, 0},
    {"gemma4-e2b", "Gemma 4 E2B", "google_gemma-4-E2B-it-Q4_K_M.gguf",
     "{p1}/google_gemma-4-E2B-it-GGUF/resolve/main/google_gemma-4-E2B-it-Q4_K_M.gguf", "E2B (edge)", "Q4_K_M",
     "Apache-2.0", "Google's edge-tuned model, multimodal. On-device focus.", 3'460'000'000, kContext, false, 0},
    {"qwen3-4b-2507", "Qwen3-4B Instruct 2507", "Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
     "{p1}/Qwen_Qwen3-4B-Instruct-2507-GGUF/resolve/main/Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf", "4B", "Q4_K_M",
     "Apache-2.0", "Best small instruction-follower. Non-thinking, fast \u2014 recommended.", 2'500'000'000, kContext,
     true, 1},
    {"qwen2.5-3b", "Qwen2.5-3B Instruct", "Qwen2.5-3B-Instruct-Q4_K_M.gguf",
     "{p1}/Qwen2.5-3B-Instruct-GGUF/resolve/main/Qwen2.5-3B-Instruct-Q4_K_M.gguf", "3B", "Q4_K_M", "Apache-2.0",
     "The previous default. Reliable, but superseded by Qwen3-4B.", 2'000'000'000, kContext, false, 1},
    {"gemma4-e4b", "Gemma 4 E4B", "google_gemma-4-E4B-it-Q4_K_M.gguf",
     "{p1}/google_gemma-4-E4B-it-GGUF/resolve/main/google_gemma-4-E4B-it-Q4_K_M.gguf", "E4B (edge)", "Q4_K_M",
     "Apache-2.0", "Stronger edge model, multimodal; larger footprint than Qwen3-4B.", 5'410'000'000, kContext, false,
     1},
    {"qwen3-8b", "Qwen3-8B", "Qwen_Qwen3-8B-Q4_K_M.gguf",
     "{p1}/Qwen_Qwen3-8B-GGUF/resolve/main/Qwen_Qwen3-8B-Q4_K_M.gguf", "8B", "Q4_K_M", "Apache-2.0",
     "Noticeably stronger; comfortable on a 16 GB Mac.", 5'000'000'000, kContext, false, 2},
    {"qwen3-14b", "Qwen3-14B", "Qwen_Qwen3-14B-Q4_K_M.gguf",
     "{p1}/Qwen_Qwen3-14B-GGUF/resolve/main/Qwen_Qwen3-14B-Q4_K_M.gguf", "14B", "Q4_K_M", "Apache-2.0",
     "High-accuracy headroom for 24 GB+ Macs.", 9'000'000'000, kContext, false, 2},
    {"qwen3-30b-a3b-2507", "Qwen3-30B-A3B Instruct 2507", "Qwen_Qwen3-30B-A3B-Instruct-2507-Q4_K_M.gguf",
     "{p1}/Qwen_Qwen3-30B-A3B-Instruct-2507-GGUF/resolve/main/Qwen_Qwen3-30B-A3B-Instruct-2507-Q4_K_M.gguf",
     "30B-A3B (MoE)", "Q4_K_M", "Apache-2.0", "MoE: 30B total, 3B active \u2014 fast for its size. Wants 32 GB+.",
     18'600'000'000, kContext, false, 3},
}};

// Joins hub address and path with exactly one slash and puts the publisher in place of the marker:
// address `h//` and publisher `a` turn `{p1}/x` into `h/a/x`. A path without a marker is kept as
// it is.
std::string resolve_url(std::string_view path, const Hub& hub) {
    std::string address = hub.address;
    while (!address.empty() && address.back() == '/') address.pop_back();
    std::string rest(path);
    // `rfind` at position 0 tests for a prefix; the marker is four characters long, hence the
    // `substr(4)`.
    if (rest.rfind("{p1}", 0) == 0) {
        rest = hub.publisher + rest.substr(4);
    } else if (rest.rfind("{p2}", 0) == 0) {
        rest = hub.second_publisher + rest.substr(4);
    }
    return address + "/" + rest;
}

// Whether the path's metadata can be read.
bool metadata_readable(const fs::path& p) {
    // The error-code overload keeps an unreadable or missing path from throwing; it simply counts
    // as not readable.
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace

ModelEntry ModelEntry::from_raw(const RawModelSpec& r, const Hub& hub) {
    // Filled by position, so the order here must follow the order of the fields in `ModelEntry`.
    return ModelEntry{r.id,      r.name,      r.file_name,  resolve_url(r.url, hub), r.params,     r.quant,
                     r.license, r.blurb,     r.size_bytes, r.context_len,           r.recommended, r.ram_tier};
}

std::vector<ModelEntry> catalog(const Hub& hub) {
    std::vector<ModelEntry> out;
    out.reserve(kCatalog.size());
    // Keeps the order of the table.
    for (const auto& r : kCatalog) out.push_back(ModelEntry::from_raw(r, hub));
    return out;
}

std::optional<ModelEntry> entry_by_id(std::string_view id, const Hub& hub) {
    // Compares ids on the raw rows, so a URL is built just for the match.
    for (const auto& r : kCatalog)
        if (id == r.id) return ModelEntry::from_raw(r, hub);
    return std::nullopt;
}

// Describes a file that has no catalog row. Facts that can't be known from the path are shown as a
// dash, and the caller must carry the path itself, as no file name is set.
ModelEntry custom_entry(const fs::path& path) {
    ModelEntry s;
    s.id = "custom";
    std::string name = path.filename().string();
    // A path ending in a separator has an empty file name, which gets the generic label.
    s.name = name.empty() ? "Custom model" : name;
    s.params = s.quant = s.license = "\u2014";
    s.blurb = "Custom model from ai_model_path.";
    s.context_len = kContext;
    s.ram_tier = 1;
    return s;
}

fs::path models_dir(const core::config::AppConfig& config) { return config.data_dir / "models"; }

fs::path model_path(const core::config::AppConfig& config, const ModelEntry& model_entry) {
    return models_dir(config) / model_entry.file_name;
}

fs::path partial_path(const core::config::AppConfig& config, const ModelEntry& model_entry) {
    // Only the last extension is swapped, so the dot in "1.7B" survives:
    // `Qwen_Qwen3-1.7B-Q4_K_M.gguf` becomes `Qwen_Qwen3-1.7B-Q4_K_M.part`. `is_installed` looks
    // for the full name and so doesn't see this file.
    return model_path(config, model_entry).replace_extension("part");
}

bool has_gguf_magic(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    // Fails for a file that can't be opened as well as for one shorter than four bytes.
    if (!in.read(magic, 4)) return false;
    // The length is given because the four bytes have no terminator.
    return std::string_view(magic, 4) == "GGUF";
}

bool is_installed(const core::config::AppConfig& config, const ModelEntry& model_entry) {
    // With an empty name the joined path would point at the models directory itself.
    if (model_entry.file_name.empty()) return false;
    fs::path p = model_path(config, model_entry);
    std::error_code ec;
    if (!fs::is_regular_file(p, ec) || ec) return false;
    // Existence isn't enough: a file with other content, such as a saved error page, fails the
    // magic test.
    return has_gguf_magic(p);
}

std::optional<std::pair<ModelEntry, fs::path>> resolve_active(const core::config::AppConfig& config, const Hub& hub) {
    // A custom path wins over the catalog choice. If it can't be read, the search falls through to
    // `ai_model` instead of failing.
    if (config.ai_model_path && metadata_readable(*config.ai_model_path))
        return std::pair{custom_entry(*config.ai_model_path), *config.ai_model_path};
    if (config.ai_model) {
        if (auto model_entry = entry_by_id(*config.ai_model, hub); model_entry && is_installed(config, *model_entry)) {
            // Computed before the entry is moved from, since it needs the file name.
            fs::path p = model_path(config, *model_entry);
            return std::pair{std::move(*model_entry), std::move(p)};
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> total_ram_bytes() { return platform::memory::total_bytes(); }

// Compares the file size plus 700 MB of working room with a share of the RAM. With 8 GB
// (8'000'000'000 bytes) the shares are 4.4 and 6.0 GB: a 2.5 GB model needs 3.2 and fits, a 5.0 GB
// one needs 5.7 and is tight, and a 9.0 GB one needs 9.7 and is too big.
Fit fit(std::uint64_t size_bytes, std::optional<std::uint64_t> ram) {
    if (!ram) return Fit::Unknown;
    const double need = static_cast<double>(size_bytes + 700'000'000ull);
    const double mem = static_cast<double>(*ram);
    if (mem * 0.55 >= need) return Fit::Fits;
    if (mem * 0.75 >= need) return Fit::Tight;
    return Fit::TooBig;
}

// Picks the three largest models that fit, using size as the measure and not the table's
// `recommended` flag. With 8 GB these are gemma4-e2b, qwen3-4b-2507 and llama-3.2-3b. Unknown RAM
// gives an empty set, as nothing then counts as fitting.
std::set<std::string> recommended_ids(std::optional<std::uint64_t> ram) {
    std::vector<const RawModelSpec*> fitting;
    for (const auto& r : kCatalog)
        if (fit(r.size_bytes, ram) == Fit::Fits) fitting.push_back(&r);
    // Stable, so equal sizes keep table order: llama-3.2-3b and qwen2.5-3b are both 2.0 GB, and
    // the earlier row takes the third place.
    std::stable_sort(fitting.begin(), fitting.end(),
                     [](const RawModelSpec* a, const RawModelSpec* b) { return a->size_bytes > b->size_bytes; });
    // A set orders by id, so the ranking by size is lost to the caller; use it for membership
    // tests.
    std::set<std::string> out;
    for (std::size_t i = 0; i < fitting.size() && i < 3; ++i) out.insert(fitting[i]->id);
    return out;
}

std::set<std::string> recommended_ids() { return recommended_ids(total_ram_bytes()); }

}  // namespace ai::model
