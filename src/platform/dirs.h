#pragma once
// Per-user directories of an application named by qualifier, organisation and name.
//   macOS: ~/Library/Application Support/{qualifier}.{organisation}.{application} for both
//   Linux: $XDG_CONFIG_HOME/{app} (default ~/.config/{app}) and
//          $XDG_DATA_HOME/{app}   (default ~/.local/share/{app})
// The home directory comes from $HOME only; without one there are no directories.

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform::dirs {

struct ProjectDirs {
    std::filesystem::path config_dir;
    std::filesystem::path data_dir;
};

std::optional<ProjectDirs> project_dirs(std::string_view qualifier, std::string_view organisation,
                                        std::string_view application);

// The home directory ($HOME when it is an absolute path).
std::optional<std::filesystem::path> home_dir();

// Creates `dir` and its missing parents owner-only (0700): what lies in the program's
// directories (which accounts exist, their mail) is nobody else's to list. Directories
// that exist already are left as they are.
std::error_code create_private_dir(const std::filesystem::path& dir);
// Narrows the program's own directory `dir` to 0700 when it is the user's and open to
// others (made by an earlier version, say). Nothing when it is missing.
std::error_code narrow_to_owner(const std::filesystem::path& dir);

}  // namespace platform::dirs
