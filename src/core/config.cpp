#include "core/config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "core/log.h"
#include "core/text.h"
#include "platform/dirs.h"

#ifndef TERNIK_DEFAULT_CLIENT_ID
#define TERNIK_DEFAULT_CLIENT_ID ""
#endif
#ifndef TERNIK_DEFAULT_CLIENT_SECRET
#define TERNIK_DEFAULT_CLIENT_SECRET ""
#endif

namespace core::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kQualifier = "com";
constexpr std::string_view kOrganisation = "halvoren";
constexpr std::string_view kApplication = "ternik";
constexpr std::array<std::string_view, 2> kLegacyApplications = {"vornick", "mail"};
constexpr std::array<std::string_view, 2> kLegacyBaseNames = {"vornick", "mail"};
constexpr std::array<std::string_view, 3> kDbExtensions = {"db", "db-wal", "db-shm"};

std::optional<platform::dirs::ProjectDirs> project_dirs() {
    return platform::dirs::project_dirs(kQualifier, kOrganisation, kApplication);
}

bool valid_utf8(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        const auto c = text::decode_utf8(s, pos);
        if (!c.valid) return false;
        pos += c.len;
    }
    return true;
}

// Both files are a few lines; anything larger is not one this program wrote.
constexpr std::size_t kMaxConfigBytes = 64 * 1024;

// The whole file as text; nothing when it is missing, unreadable, not UTF-8, or not a
// small regular file. Start-up reads these files before anything else: a FIFO would
// block the open, a link to a device would be read for ever and a directory would
// throw, so the file is opened without blocking and checked before it is read.
std::optional<std::string> read_text_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    auto refuse = [&](std::string_view why) -> std::optional<std::string> {
        ::close(fd);
        core::log::get("core::config")->warn("{} is {}; using the defaults", text::debug_quote(path.string()), why);
        return std::nullopt;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse("unreadable");
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxConfigBytes) return refuse("larger than 64 KiB");
    std::string content;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse("unreadable");
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
        if (content.size() > kMaxConfigBytes) return refuse("larger than 64 KiB");
    }
    ::close(fd);
    if (!valid_utf8(content)) return std::nullopt;
    return content;
}

FileConfig read_config_file(const fs::path& path) {
    auto text = read_text_file(path);
    return text ? toml_minimal::parse(*text) : FileConfig{};
}

// A preference value as a quoted string: the quote, the backslash and every control
// character escaped, so that any value reads back unchanged and stays on its line.
std::string quote_preference(std::string_view value) {
    return text::quote_escaped(value, [](std::string& out, unsigned char c) { out += fmt::format("\\u{:04X}", c); });
}

// The value of a preference line: a double-quoted string with its escapes undone, a
// single-quoted string taken as it stands, or a bare word. Nothing for a string that
// is not closed or holds an escape that means nothing.
std::optional<std::string> preference_value(std::string_view v) {
    if (v.empty()) return std::nullopt;
    if (v.front() == '\'') {
        const auto end = v.find('\'', 1);
        if (end == std::string_view::npos) return std::nullopt;
        return std::string(v.substr(1, end - 1));
    }
    if (v.front() != '"') {
        const auto hash = v.find('#');
        return std::string(text::trim(v.substr(0, hash)));
    }
    std::string out;
    for (std::size_t i = 1; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= v.size()) return std::nullopt;
        switch (v[i]) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u':
            case 'U': {
                const std::size_t digits = v[i] == 'u' ? 4 : 8;
                if (i + digits >= v.size()) return std::nullopt;
                char32_t cp = 0;
                for (std::size_t k = 1; k <= digits; ++k) {
                    const char h = v[i + k];
                    int d = -1;
                    if (h >= '0' && h <= '9')
                        d = h - '0';
                    else if (h >= 'a' && h <= 'f')
                        d = h - 'a' + 10;
                    else if (h >= 'A' && h <= 'F')
                        d = h - 'A' + 10;
                    if (d < 0) return std::nullopt;
                    cp = cp * 16 + static_cast<char32_t>(d);
                }
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
                text::append_utf8(out, cp);
                i += digits;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;  // no closing quote
}

// preferences.toml as this program writes it: theme, transparency and ai_model.
FileConfig parse_preferences(std::string_view text) {
    FileConfig out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text::trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#' || line.front() == '[') continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = text::trim(line.substr(0, eq));
        auto value = preference_value(text::trim(line.substr(eq + 1)));
        if (!value || value->empty()) continue;
        if (key == "theme")
            out.theme = std::move(*value);
        else if (key == "transparency")
            out.transparency = std::move(*value);
        else if (key == "ai_model")
            out.ai_model = std::move(*value);
    }
    return out;
}

std::optional<FileConfig> read_preferences() {
    auto dirs = project_dirs();
    if (!dirs) return std::nullopt;
    auto text = read_text_file(dirs->config_dir / "preferences.toml");
    return text ? parse_preferences(*text) : FileConfig{};
}

// A variable that is set, valid UTF-8 and not empty; its value is not trimmed.
std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    std::string value(v);
    if (!valid_utf8(value)) return std::nullopt;
    return value;
}

// The environment's value of `name` over the config file's.
std::optional<std::string> env_or_file(const char* name, const std::optional<std::string>& from_file) {
    if (auto v = env_value(name)) return v;
    return from_file;
}

std::string default_client_id() { return std::string(text::trim(TERNIK_DEFAULT_CLIENT_ID)); }

std::optional<std::string> default_client_secret() {
    std::string secret(text::trim(TERNIK_DEFAULT_CLIENT_SECRET));
    if (secret.empty()) return std::nullopt;
    return secret;
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// A directory counts as the earlier product's data directory only when it holds one
// of that product's database files: "mail" is a generic name that another program
// may use for its own directory.
bool holds_legacy_database(const fs::path& dir) {
    for (auto base : kLegacyBaseNames) {
        for (auto ext : kDbExtensions) {
            if (present(dir / fmt::format("{}.{}", base, ext))) return true;
        }
    }
    return false;
}

// Renames one legacy database to ternik.db together with its write-ahead log and
// shared-memory file. A companion the set lacks is removed from the target, so a log
// that belonged to another database never sits beside this one. Failures are ignored.
void move_database_set(const fs::path& dir, std::string_view base) {
    std::error_code ec;
    if (!present(dir / fmt::format("{}.db", base))) return;
    fs::rename(dir / fmt::format("{}.db", base), dir / "ternik.db", ec);
    if (ec) return;
    for (auto ext : {std::string_view("db-wal"), std::string_view("db-shm")}) {
        const fs::path from = dir / fmt::format("{}.{}", base, ext);
        const fs::path to = dir / fmt::format("ternik.{}", ext);
        if (present(from)) {
            fs::rename(from, to, ec);
        } else {
            fs::remove(to, ec);
        }
    }
}

}  // namespace

namespace toml_minimal {

namespace {

std::string_view strip_all(std::string_view s, char quote) {
    while (!s.empty() && s.front() == quote) s.remove_prefix(1);
    while (!s.empty() && s.back() == quote) s.remove_suffix(1);
    return s;
}

// What may follow a value on its line: nothing, or a comment.
bool only_comment(std::string_view rest) {
    rest = text::trim(rest);
    return rest.empty() || rest.front() == '#';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A double-quoted value from its opening quote: the escapes decoded, and only a comment
// after the closing quote. Nothing when the quote is not closed that way.
std::optional<std::string> quoted_value(std::string_view v) {
    std::string out;
    for (std::size_t i = 1; i < v.size(); ++i) {
        char c = v[i];
        if (c == '"') {
            if (!only_comment(v.substr(i + 1))) return std::nullopt;
            return out;
        }
        if (c != '\\' || i + 1 == v.size()) {
            out += c;
            continue;
        }
        char e = v[++i];
        switch (e) {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'b':
                out += '\b';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'f':
                out += '\f';
                break;
            case 'r':
                out += '\r';
                break;
            case 'u':
            case 'U': {
                const std::size_t digits = e == 'u' ? 4 : 8;
                char32_t cp = 0;
                bool ok = i + digits < v.size();
                for (std::size_t k = 1; ok && k <= digits; ++k) {
                    int d = hex_digit(v[i + k]);
                    ok = d >= 0;
                    cp = cp * 16 + static_cast<char32_t>(d);
                }
                ok = ok && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
                if (!ok) {
                    out += '\\';
                    out += e;
                    break;
                }
                text::append_utf8(out, cp);
                i += digits;
                break;
            }
            default:  // not an escape: both characters stay
                out += '\\';
                out += e;
        }
    }
    return std::nullopt;
}

// The value after "=" (already trimmed), as the program uses it.
std::string value_text(std::string_view v) {
    if (!v.empty() && v.front() == '"') {
        if (auto s = quoted_value(v)) return std::string(strip_all(*s, '\''));
    } else if (!v.empty() && v.front() == '\'') {
        auto close = v.find('\'', 1);
        if (close != std::string_view::npos && only_comment(v.substr(close + 1)))
            return std::string(v.substr(1, close - 1));
    } else {
        // A bare value ends where a comment starts: a "#" at its start or after white space.
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '#' && (i == 0 || v[i - 1] == ' ' || v[i - 1] == '\t')) {
                v = text::trim(v.substr(0, i));
                break;
            }
        }
        return std::string(v);
    }
    return std::string(strip_all(strip_all(v, '"'), '\''));
}

}  // namespace

FileConfig parse(std::string_view text) {
    FileConfig out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;

        line = text::trim(line);
        if (line.empty() || line.front() == '#' || line.front() == '[') continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = text::trim(line.substr(0, eq));
        const std::string value = value_text(text::trim(line.substr(eq + 1)));
        if (value.empty()) continue;

        std::optional<std::string>* slot = nullptr;
        if (key == "google_client_id")
            slot = &out.google_client_id;
        else if (key == "google_client_secret")
            slot = &out.google_client_secret;
        else if (key == "ai_model_path")
            slot = &out.ai_model_path;
        else if (key == "theme")
            slot = &out.theme;
        else if (key == "transparency")
            slot = &out.transparency;
        else if (key == "ai_model")
            slot = &out.ai_model;
        if (slot) *slot = value;
    }
    return out;
}

}  // namespace toml_minimal

Result<AppConfig> AppConfig::load() {
    auto dirs = project_dirs();
    if (!dirs) return AppError::config("could not determine platform project directories");

    AppConfig cfg;
    cfg.data_dir = dirs->data_dir;
    migrate_legacy_data_dir(cfg.data_dir);
    // An earlier version made the data directory open to every user of the machine.
    (void)platform::dirs::narrow_to_owner(cfg.data_dir);
    cfg.db_path = cfg.data_dir / "ternik.db";

    const FileConfig file = read_config_file(dirs->config_dir / "config.toml");
    auto id = env_or_file("GOOGLE_CLIENT_ID", file.google_client_id);
    cfg.google_client_id = id ? std::move(*id) : default_client_id();
    auto secret = env_or_file("GOOGLE_CLIENT_SECRET", file.google_client_secret);
    cfg.google_client_secret = secret ? std::move(secret) : default_client_secret();
    if (auto path = env_or_file("TERNIK_AI_MODEL_PATH", file.ai_model_path)) cfg.ai_model_path = fs::path(*path);
    if (auto prefs = read_preferences()) cfg.ai_model = prefs->ai_model;
    return cfg;
}

AppConfig AppConfig::default_config() {
    AppConfig cfg;
    auto dirs = project_dirs();
    cfg.data_dir = dirs ? dirs->data_dir : fs::path(".");
    migrate_legacy_data_dir(cfg.data_dir);
    cfg.db_path = cfg.data_dir / "ternik.db";
    cfg.google_client_id = default_client_id();
    cfg.google_client_secret = default_client_secret();
    if (auto v = env_value("TERNIK_AI_MODEL_PATH")) cfg.ai_model_path = fs::path(*v);
    return cfg;
}

std::optional<std::string> load_theme_key() {
    auto prefs = read_preferences();
    return prefs ? prefs->theme : std::nullopt;
}

std::optional<std::string> load_transparency_key() {
    auto prefs = read_preferences();
    return prefs ? prefs->transparency : std::nullopt;
}

Result<void> save_preferences(const std::string& theme, const std::string& transparency,
                              const std::optional<std::string>& ai_model) {
    auto dirs = project_dirs();
    if (!dirs) return AppError::config("could not determine config directory");
    const fs::path target = dirs->config_dir / "preferences.toml";
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return AppError::config(fmt::format("could not create config dir: {}", ec.message()));

    std::string content =
        fmt::format("theme = {}\ntransparency = {}\n", quote_preference(theme), quote_preference(transparency));
    if (ai_model) content += fmt::format("ai_model = {}\n", quote_preference(*ai_model));

    auto write_error = [](int err) {
        return AppError::config(
            fmt::format("could not write preferences: {}", std::error_code(err, std::generic_category()).message()));
    };
    std::FILE* f = std::fopen(target.c_str(), "wb");
    if (!f) return write_error(errno);
    int err = 0;
    if (std::fwrite(content.data(), 1, content.size(), f) != content.size()) err = errno;
    if (std::fclose(f) != 0 && err == 0) err = errno;
    if (err != 0) return write_error(err);
    return {};
}

void migrate_legacy_data_dir(const fs::path& data_dir) {
    if (present(data_dir)) return;
    auto log = core::log::get("core::config");

    std::optional<fs::path> legacy;
    for (auto app : kLegacyApplications) {
        auto dirs = platform::dirs::project_dirs(kQualifier, kOrganisation, app);
        if (!dirs || !present(dirs->data_dir)) continue;
        if (!holds_legacy_database(dirs->data_dir)) continue;
        legacy = dirs->data_dir;
        break;
    }
    if (!legacy) return;

    std::error_code ec;
    fs::rename(*legacy, data_dir, ec);
    if (ec) {
        log->warn("could not migrate legacy data dir {}: {}", text::debug_quote(legacy->string()), ec.message());
        return;
    }
    // Both names are tried whichever directory moved; the later one wins.
    for (auto base : kLegacyBaseNames) move_database_set(data_dir, base);
    log->info("migrated data directory {} -> {}", text::debug_quote(legacy->string()),
              text::debug_quote(data_dir.string()));
}

}  // namespace core::config
