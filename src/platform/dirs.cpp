/*
 * Works out an application's per-user directories from the environment, and creates or tightens
 * directories on disk. project_dirs only computes paths and creates nothing; the two functions
 * that take a directory make the system calls and report failure as an error code, an empty one
 * meaning success.
 */
#include "platform/dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform::dirs {

namespace fs = std::filesystem;

namespace {

// An unset, empty or relative variable counts as absent, so callers fall back to their default.
std::optional<fs::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    fs::path p(v);
    if (!p.is_absolute()) return std::nullopt;  // the XDG rules ignore relative values
    return p;
}

// Application names become directory names in lower case without spaces, as the
// usual desktop conventions have it.
std::string dir_name(std::string_view application) {
    std::string out;
    for (char c : application) {
        if (c == ' ') continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

}  // namespace

std::optional<fs::path> home_dir() { return absolute_env("HOME"); }

std::error_code create_private_dir(const fs::path& dir) {
    if (dir.empty()) return std::make_error_code(std::errc::invalid_argument);
    fs::path at;
    struct stat st {};
    // Goes from the root down: for /a/b it tries /, /a and /a/b, so a parent exists before its
    // child is made.
    for (const auto& part : dir) {
        at /= part;
        if (::stat(at.c_str(), &st) == 0) continue;
        // EEXIST is let through, since another process may make the directory between the stat and
        // the mkdir.
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    }
    // The loop accepts whatever exists, even a plain file, so the final path is checked here.
    if (::stat(dir.c_str(), &st) != 0) return {errno, std::generic_category()};
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    return {};
}

std::error_code narrow_to_owner(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0)
        return errno == ENOENT ? std::error_code() : std::error_code(errno, std::generic_category());
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return {};
    // The mask only takes bits away: 0755 becomes 0700, while 0550 becomes 0500 and gains no write
    // bit.
    if (::chmod(dir.c_str(), st.st_mode & 0700) != 0) return {errno, std::generic_category()};
    return {};
}

std::optional<ProjectDirs> project_dirs(std::string_view qualifier, std::string_view organisation,
                                        std::string_view application) {
    auto home = home_dir();
    if (!home) return std::nullopt;
#if defined(__APPLE__)
    std::string bundle = std::string(qualifier) + "." + std::string(organisation) + "." + std::string(application);
    fs::path base = *home / "Library" / "Application Support" / bundle;
    return ProjectDirs{base, base};
#else
    (void)qualifier;
    (void)organisation;
    std::string name = dir_name(application);
    // A name made only of spaces ends up empty, and joining it would give the shared base
    // directory itself.
    if (name.empty()) return std::nullopt;
    fs::path config = absolute_env("XDG_CONFIG_HOME").value_or(*home / ".config");
    fs::path data = absolute_env("XDG_DATA_HOME").value_or(*home / ".local" / "share");
    return ProjectDirs{config / name, data / name};
#endif
}

}  // namespace platform::dirs
