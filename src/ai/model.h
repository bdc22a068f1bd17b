#pragma once
// The built-in model catalogue, where model files live, which model is active and how
// a model's size fits the machine's memory; downloading and removing model files.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/config.h"
#include "error/error.h"

namespace ai::model {

// Where catalogue models are downloaded from: {address}/{publisher}/{repository}/
// resolve/main/{remote file}. The defaults are the public hub; tests point it at a
// loopback server.
struct Hub {
    std::string address = "https://huggingface.co";
    // Publishes every catalogue entry but the Llama one.
    std::string publisher = "bartowski";
    // Publishes the Llama entry.
    std::string second_publisher = "hugging-quants";
    bool operator==(const Hub&) const = default;
};

// One static catalogue record.
struct RawModelSpec {
    const char* id;
    const char* name;
    const char* file_name;
    const char* url;  // a path below the hub: "{publisher}/{repository}/resolve/main/{file}"
    const char* params;
    const char* quant;
    const char* license;
    const char* blurb;
    std::uint64_t size_bytes;
    std::uint32_t context_len;
    bool recommended;
    std::uint8_t ram_tier;
};

struct ModelEntry {
    std::string id;
    std::string name;
    std::string file_name;
    std::string url;
    std::string params;
    std::string quant;
    std::string license;
    std::string blurb;
    std::uint64_t size_bytes = 0;
    std::uint32_t context_len = 0;
    bool recommended = false;
    std::uint8_t ram_tier = 0;

    // The record with its address resolved against `hub`.
    static ModelEntry from_raw(const RawModelSpec& record, const Hub& hub = {});
    bool operator==(const ModelEntry&) const = default;
};

// The nine entries in table order.
std::vector<ModelEntry> catalog(const Hub& hub = {});
// Exact id match; none for any other text, "custom" included.
std::optional<ModelEntry> entry_by_id(std::string_view id, const Hub& hub = {});
// The entry for a custom model file.
ModelEntry custom_entry(const std::filesystem::path& path);

std::filesystem::path models_dir(const core::config::AppConfig& config);
std::filesystem::path model_path(const core::config::AppConfig& config, const ModelEntry& model_entry);
// The model file's path with the extension "part".
std::filesystem::path partial_path(const core::config::AppConfig& config, const ModelEntry& model_entry);
// A regular file at the model's path that starts with the GGUF magic.
bool is_installed(const core::config::AppConfig& config, const ModelEntry& model_entry);
// Whether the file starts with the four bytes "GGUF".
bool has_gguf_magic(const std::filesystem::path& path);

// The custom model file when it exists, else the preferred catalogue model when it is
// installed, else none.
std::optional<std::pair<ModelEntry, std::filesystem::path>> resolve_active(const core::config::AppConfig& config,
                                                                          const Hub& hub = {});

// The machine's physical memory, read once per process.
std::optional<std::uint64_t> total_ram_bytes();

enum class Fit { Fits, Tight, TooBig, Unknown };
// How a model of `size_bytes` fits `ram` bytes of memory (Unknown without a size).
Fit fit(std::uint64_t size_bytes, std::optional<std::uint64_t> ram);
// The ids of at most three of the largest catalogue entries that fit.
std::set<std::string> recommended_ids(std::optional<std::uint64_t> ram);
// The same for this machine.
std::set<std::string> recommended_ids();

// ---- Downloads ----

struct Done {
    std::filesystem::path path;
    bool operator==(const Done&) const = default;
};
struct Progress {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    bool operator==(const Progress&) const = default;
};
struct Failed {
    core::AppError error;
};
using DownloadProgress = std::variant<Done, Progress, Failed>;

struct DownloadOptions {
    // A progress item after at least this many more bytes were written.
    std::uint64_t report_every = 8u * 1024 * 1024;
};

// One download of one model file, pulled one step at a time. Each step blocks (run it
// on the blocking pool) and yields one item; after Done or Failed, or once cancelled,
// the stream is over. Dropping the stream stops the transfer and keeps the partial
// file as far as it was written; the next stream for the model resumes from it.
class DownloadStream {
public:
    ~DownloadStream();
    DownloadStream(const DownloadStream&) = delete;
    DownloadStream& operator=(const DownloadStream&) = delete;

    // The next item, or none when the stream is over.
    std::optional<DownloadProgress> next();
    // Stops the stream from any thread: returns once no write of it is in flight, and
    // nothing more is written afterwards.
    void cancel();
    bool cancelled() const;

    struct State;

private:
    friend std::shared_ptr<DownloadStream> download_stream(const core::config::AppConfig&, const ModelEntry&,
                                                           DownloadOptions);
    explicit DownloadStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Nothing happens until the first step. Streams for one model are serialised on its
// partial file: one starts only after the file work of the previous one has stopped.
std::shared_ptr<DownloadStream> download_stream(const core::config::AppConfig& config, const ModelEntry& model_entry,
                                                DownloadOptions options = {});

// Deletes the model's partial file on the blocking pool, ignoring every error. The
// deletion counts from the moment of this call: a stream for the model created later
// starts from zero even when it runs first.
boost::asio::awaitable<void> discard_partial(const core::config::AppConfig& config, const ModelEntry& model_entry);

// Deletes the installed model file (the partial file stays); success when there is none.
boost::asio::awaitable<core::Result<void>> remove_model(core::config::AppConfig config, ModelEntry model_entry);

}  // namespace ai::model
