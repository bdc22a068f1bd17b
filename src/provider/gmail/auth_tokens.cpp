// OAuth tokens on disk: the token file's text, the files themselves (owner-only,
// replaced whole, never through a symbolic link) and their locks; and the refresh
// through the file that every provider of an account shares.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "core/json.h"
#include "core/log.h"
#include "platform/dirs.h"
#include "platform/outstanding.h"
#include "provider/gmail/auth.h"

namespace provider::gmail::auth {

namespace fs = std::filesystem;
using core::AppError;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

// A clock set before 1970 reads as 0, which keeps the sums of time and lifetime from starting
// below zero.
std::int64_t now_secs(const Settings& s) { return std::max<std::int64_t>(0, s.now()); }

// ---------------------------------------------------------------- token file text

std::string tokens_to_file_text(const Tokens& t) {
    // Written by hand so that the members keep a fixed order; append_string takes care of the
    // quoting of the token texts.
    std::string out = "{\n  \"access_token\": ";
    core::json::append_string(out, t.access_token);
    out += ",\n  \"refresh_token\": ";
    if (t.refresh_token) {
        core::json::append_string(out, *t.refresh_token);
    } else {
        out += "null";
    }
    // The doubled brace is how fmt writes a single closing one.
    out += fmt::format(",\n  \"expires_at\": {}\n}}", t.expires_at);
    return out;
}

Result<Tokens> tokens_from_file_text(std::string_view text) {
    CORE_TRY(tree, core::json::parse(text));
    // A member's position here is the index that the switch below receives, so the two must be
    // changed together. Only "refresh_token" may be absent; a file without "expires_at" is
    // refused.
    static constexpr core::json::Field fields[] = {
        {"access_token"}, {"refresh_token", core::json::Optional}, {"expires_at"}};
    Tokens t;
    CORE_TRY_VOID(core::json::read_record(tree, "PersistedTokens", fields,
                                          [&](std::size_t i, const core::json::Value& v) -> Result<void> {
                                              switch (i) {
                                                  case 0:
                                                      return core::json::decode(v, t.access_token);
                                                  case 1:
                                                      return core::json::decode(v, t.refresh_token);
                                                  default:
                                                      return core::json::decode(v, t.expires_at);
                                              }
                                          }));
    return t;
}

Tokens tokens_from_answer(TokenAnswer answer, std::optional<std::string> previous_refresh, std::int64_t now) {
    Tokens t;
    t.access_token = std::move(answer.access_token);
    // A new refresh token replaces the old one; without it the old one is carried on, or none if
    // there was none.
    t.refresh_token = answer.refresh_token ? std::move(answer.refresh_token) : std::move(previous_refresh);
    // A lifetime the service could not mean (negative, or beyond a century) is clamped,
    // so the sum cannot overflow.
    t.expires_at = now + std::clamp<std::int64_t>(answer.expires_in.value_or(3600), 0, 100LL * 365 * 86400);
    return t;
}

// ---------------------------------------------------------------- token files

bool valid_handle(std::string_view handle) {
    // Refusing a leading dot rules out "." and "..", and also keeps token files apart from the
    // temporary files of write_token_file, whose names begin with one.
    if (handle.empty() || handle.front() == '.') return false;
    // The length is given because the set contains a NUL, where a plain C string would end.
    return handle.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<fs::path> token_file(const std::string& handle, const Settings& settings) {
    // Checked before the handle becomes part of a path; a "/" in it could lead out of the token
    // directory.
    if (!valid_handle(handle)) return AppError::io("refusing an account handle that is not a plain file name");
    fs::path dir;
    if (settings.token_dir) {
        dir = *settings.token_dir;
    } else {
        auto dirs = platform::dirs::project_dirs("com", "halvoren", "ternik");
        if (!dirs) return AppError::config("could not determine project directories");
        dir = dirs->data_dir;
    }
    // The directory is created even when the caller just wants to read or delete, so those paths
    // can fail here too.
    if (auto ec = platform::dirs::create_private_dir(dir)) return AppError::io(ec.message());
    // The default is the program's own data directory; one a caller named stays as it is.
    if (!settings.token_dir) (void)platform::dirs::narrow_to_owner(dir);
    return dir / (handle + ".tokens.json");
}

namespace {

// Serialises the short steps that write or delete one token file (never held across a
// suspension, so the synchronous delete of a sign-out never waits for a refresh).
std::mutex& token_write_mutex(const fs::path& file) {
    // The registry's own mutex is held for the lookup alone. Entries are never removed and each
    // mutex has its own allocation, so the returned reference stays valid while the map grows.
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::lock_guard lock(registry_mutex);
    // The normal form makes "a/./b" and "a/b" share one mutex. Symbolic links are not resolved by
    // it.
    auto& slot = registry[file.lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

AppError symlink_refused(const fs::path& path) {
    return AppError::io(fmt::format("refusing the token file {}: it is a symbolic link", path.string()));
}

// What is at `path` without following a link: ENOENT, a link, or something else.
enum class Entry { Missing, Link, Other };
Result<Entry> entry_at(const fs::path& path) {
    struct stat st {};
    // lstat describes the link itself, so a link whose target does not exist is still reported as
    // Link and not as Missing.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Entry::Missing;
        return AppError::io(errno_text(errno));
    }
    return S_ISLNK(st.st_mode) ? Entry::Link : Entry::Other;
}

// Declared ahead because both store functions call it; they must hold the file's write mutex and
// have looked at the entry first.
Result<void> write_token_file(const fs::path& path, const std::string& handle, const Tokens& tokens);

}  // namespace

Result<std::optional<Tokens>> load_tokens(const std::string& handle, const Settings& settings) {
    CORE_TRY(path, token_file(handle, settings));
    // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a link.
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so that the type check below
    // can refuse it. No lock is taken: a rename swaps the whole file, and a descriptor already
    // open keeps reading the old one.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // No file is a success with an empty value, so callers can tell a signed-out account from
        // a file that could not be read.
        if (errno == ENOENT) return std::optional<Tokens>();
        if (errno == ELOOP) return symlink_refused(path);
        return AppError::io(errno_text(errno));
    }
    struct stat st {};
    // fstat asks about the opened descriptor, not the path, so the file checked is the file read
    // even if the name is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return AppError::io(fmt::format("refusing the token file {}: not a regular file", path.string()));
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            int err = errno;
            ::close(fd);
            return AppError::io(errno_text(err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto tokens = tokens_from_file_text(text);
    // Bad contents give an Auth error, while failures to open or read the file give an Io error.
    if (!tokens) return AppError::auth(fmt::format("token deserialize: {}", tokens.error().message()));
    return std::optional<Tokens>(std::move(*tokens));
}

Result<void> store_tokens(const std::string& handle, const Tokens& tokens, const Settings& settings) {
    CORE_TRY(path, token_file(handle, settings));
    // Held from the check of the entry until the rename, so that no other write or delete in this
    // process comes between them.
    std::lock_guard lock(token_write_mutex(path));
    CORE_TRY(entry, entry_at(path));
    if (entry == Entry::Link) return symlink_refused(path);
    return write_token_file(path, handle, tokens);
}

Result<void> store_refreshed_tokens(const std::string& handle, const Tokens& tokens, const Settings& settings) {
    CORE_TRY(path, token_file(handle, settings));
    std::lock_guard lock(token_write_mutex(path));
    // The check must be made under the lock. If it came earlier, delete_tokens could remove the
    // file after the check, and the rename would create it again.
    CORE_TRY(entry, entry_at(path));
    if (entry == Entry::Link) return symlink_refused(path);
    if (entry == Entry::Missing)
        return AppError::auth(
            fmt::format("the token file of {} is gone (signed out); refreshed tokens not kept", handle));
    return write_token_file(path, handle, tokens);
}

namespace {

Result<void> write_token_file(const fs::path& path, const std::string& handle, const Tokens& tokens) {
    // Tokens just fetched are kept even when the program is ending meanwhile.
    platform::outstanding::Work writing;
    std::string text = tokens_to_file_text(tokens);
    // mkstemp creates the file owner-only, so the secret is never readable by others,
    // not even for a moment.
    std::string tmp = (path.parent_path() / ("." + handle + ".tokens.json.XXXXXX")).string();
    // mkstemp replaces the six X's in tmp with a unique ending, so tmp afterwards holds the real
    // name. The file lies in the target's directory because a rename is atomic only within one
    // file system.
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return AppError::io(errno_text(errno));
    // The error number arrives by value, before close and unlink can change errno. It may be used
    // only while fd is still open.
    auto fail = [&](int err) -> Result<void> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return AppError::io(errno_text(err));
    };
    if (::fchmod(fd, 0600) != 0) return fail(errno);
    std::size_t off = 0;
    while (off < text.size()) {
        // A write may take fewer bytes than asked: of 300 bytes the first call may take 200, and
        // the next starts at offset 200 with 100 left.
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        off += static_cast<std::size_t>(n);
    }
    // The contents must reach the disk before the rename; otherwise a crash could leave the token
    // file's name on an empty or partial file.
    if (::fsync(fd) != 0) return fail(errno);
    // The fail helper is not used from here on, since it would close the descriptor a second time,
    // and that number may by then belong to another thread's file.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return AppError::io(errno_text(err));
    }
    // Up to this point the old token file is untouched, so an earlier failure leaves the previous
    // tokens in place.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return AppError::io(errno_text(err));
    }
    // Make the rename itself durable; a failure here loses nothing already written.
    int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the new file is already in place, so trouble with the directory is not
    // reported.
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace

Result<void> delete_tokens(const std::string& handle, const Settings& settings) {
    CORE_TRY(path, token_file(handle, settings));
    std::lock_guard lock(token_write_mutex(path));
    // A file that is already gone counts as deleted, so signing out twice succeeds. A symbolic
    // link is removed itself, without touching its target.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return AppError::io(errno_text(errno));
    return {};
}

// Unlike the write mutex, this lock is held across the network request of a refresh. delete_tokens
// does not take it, so a sign-out can land in the middle of a refresh; store_refreshed_tokens
// notices that by the missing file.
std::shared_ptr<platform::runtime::AsyncMutex> token_file_lock(const fs::path& file) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::shared_ptr<platform::runtime::AsyncMutex>> registry;
    std::lock_guard lock(registry_mutex);
    auto& slot = registry[file.lexically_normal().string()];
    if (!slot) slot = std::make_shared<platform::runtime::AsyncMutex>();
    return slot;
}

// ---------------------------------------------------------------- refresh through the file

asio::awaitable<Result<Tokens>> valid_tokens_through_file(const OAuthFlow& oauth, std::string handle,
                                                          std::optional<std::string> held_refresh) {
    CORE_CO_TRY(path, token_file(handle, oauth.settings));
    // Declared before the guard, so that the mutex outlives the guard's release at the end.
    auto lock = token_file_lock(path);
    auto guard = co_await lock->lock();
    // Another provider of the account may have refreshed while this one waited: what it
    // wrote is newer than what the caller holds.
    auto stored = load_tokens(handle, oauth.settings);
    // An unreadable file is an error only when the caller has no refresh token of its own to go on
    // with.
    if (!stored && !held_refresh) co_return stored.error();
    if (stored && *stored) {
        // With expires_at at 5000 the stored token is used up to 4939; from 4940 on it is
        // refreshed.
        if ((*stored)->valid_at(now_secs(oauth.settings))) co_return std::move(**stored);
        // The file's refresh token wins over the caller's, which may have been replaced since the
        // caller read it.
        if ((*stored)->refresh_token) held_refresh = (*stored)->refresh_token;
    } else if (stored && !held_refresh) {
        co_return AppError::auth(fmt::format("no stored tokens for {}", handle));
    }
    if (!held_refresh) co_return AppError::auth("no refresh token; re-authentication required");
    // The guard is still held, so providers waiting for it find the new tokens in the file and
    // need no request of their own.
    CORE_CO_TRY(fresh, co_await oauth.refresh(*held_refresh));
    // A failed write is only logged, because the fresh tokens are good for this caller all the
    // same.
    if (auto w = store_refreshed_tokens(handle, fresh, oauth.settings); !w) {
        core::log::get("provider::gmail::auth")
            ->warn("could not write refreshed tokens for {}: {}", handle, w.error().display());
    }
    co_return fresh;
}

asio::awaitable<Result<std::string>> valid_access_token(const OAuthFlow& oauth, std::string handle) {
    // Without a held refresh token, a missing or unreadable file ends in an error here instead of
    // a refresh.
    CORE_CO_TRY(tokens, co_await valid_tokens_through_file(oauth, std::move(handle), std::nullopt));
    co_return std::move(tokens.access_token);
}

}  // namespace provider::gmail::auth
