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

// Creates `dir` with its missing parents owner-only (0700), and narrows `dir` itself to
// 0700 when it is the user's and open to others: what lies in the program's directories
// (which accounts exist, their mail) is nobody else's to list.
std::error_code create_private_dir(const std::filesystem::path& dir);

}  // namespace platform::dirs
