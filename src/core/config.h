#pragma once
// Where the program keeps its data and which OAuth client and model it uses:
// environment over config.toml over built-in defaults. Also the program's own
// preferences.toml and the one-time move of an earlier data directory.

#include "error/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace core::config {

struct AppConfig {
    std::string google_client_id;
    std::optional<std::string> google_client_secret;
    std::filesystem::path data_dir;
    std::filesystem::path db_path;  // data_dir / "ternik.db"
    std::optional<std::filesystem::path> ai_model_path;
    std::optional<std::string> ai_model;

    static Result<AppConfig> load();
    static AppConfig default_config();  // `default` is a keyword
    bool operator==(const AppConfig&) const = default;
};

struct FileConfig {
    std::optional<std::string> google_client_id;
    std::optional<std::string> google_client_secret;
    std::optional<std::string> ai_model_path;
    std::optional<std::string> theme;
    std::optional<std::string> transparency;
    std::optional<std::string> ai_model;
    bool operator==(const FileConfig&) const = default;
};

namespace toml_minimal {
FileConfig parse(std::string_view text);
}

std::optional<std::string> load_theme_key();
std::optional<std::string> load_transparency_key();
Result<void> save_preferences(const std::string& theme, const std::string& transparency,
                              const std::optional<std::string>& ai_model);
void migrate_legacy_data_dir(const std::filesystem::path& data_dir);

}  // namespace core::config
