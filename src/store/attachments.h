#pragma once
// The attachment cache: attachment bytes as files under the store's attachment
// directory, bookkept in attachment_cache, held under a total size limit by evicting
// the least recently used files after each write.
//
// Layout: <dir>/<account>/<message>/<hash>[.<extension>], where account and message are
// path components (below), the extension has "/", "\", ":" and "." replaced by "_" and is
// cut to 32 bytes, and the hash is SipHash-1-3 (zero keys) of the attachment id followed
// by 0xFF, as 16 hex digits. The attachment's own file name gives only the extension,
// so it can't steer the path. Every directory is owner-only, and no symbolic link in
// the cache is ever followed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "core/types.h"
#include "store/db.h"

namespace store::attachments {

using core::Result;
using core::types::AccountId;
using core::types::Attachment;
using core::types::MessageId;

// Total bytes the cache may hold; eviction starts only above it.
inline constexpr std::int64_t kCacheLimit = std::int64_t{1} << 31;

// One path component, one-to-one: "/", "\", ":", "." and "%" become "%" and two
// upper-case hex digits; a result over 120 bytes keeps its first 100 (whole UTF-8
// characters) followed by "~" and the hex SipHash of the text, so it stays a legal name.
std::string path_component(std::string_view text);
// The file name without extension: 16 lower-case hex digits.
std::string file_stem(std::string_view attachment_id);
// The extension of a file name's last component, with "/", "\", ":" and "." made "_"
// and cut to at most 32 bytes;
// absent for none (no full stop, or only a leading one), empty for a trailing full stop.
std::optional<std::string> extension(std::string_view filename);
// "<account>/<message>/<stem>[.<ext>]". An Io error when the account or message id
// gives no usable directory name (empty, or holding a NUL byte).
Result<std::string> rel_path(const AccountId& account, const MessageId& message, const Attachment& attachment);
// `dir` joined with a relative cache path; an Io error when the path is absolute or has
// an empty, ".", ".." or NUL-holding component, so it could leave `dir`.
Result<std::filesystem::path> resolve(const std::filesystem::path& dir, std::string_view rel_path);

// Writes the file (owner-only, through a temporary file renamed into place), then its
// row (the rename and the row under one write lock), then evicts until the total is at
// most `limit`. Returns the file's full path.
Result<std::filesystem::path> store(db::Connection& conn, const std::filesystem::path& dir, const AccountId& account,
                                    const MessageId& message, const Attachment& attachment, std::string_view bytes,
                                    std::int64_t now, std::int64_t limit = kCacheLimit);
// The cached file's relative path, its last use moved to `now`. A row whose file is gone
// or no longer has the stored size is dropped and reported as not cached.
Result<std::optional<std::string>> touch_and_path(db::Connection& conn, const std::filesystem::path& dir,
                                                  const AccountId& account, const MessageId& message,
                                                  std::string_view attachment_id, std::int64_t now);
// Attachments of the account's inbox mail that have no cache row, newest message
// first, at most `limit`.
Result<std::vector<std::pair<MessageId, Attachment>>> inbox_uncached(db::Connection& conn, const AccountId& account,
                                                                     std::size_t limit);
Result<bool> has_uncached(db::Connection& conn, const AccountId& account);
// Run when the cache is opened, under the write lock: moves files cached under an earlier
// directory naming to their current path (rewriting the rows), then deletes what killed
// writes left behind (files without a row, temporary files of writers no longer running,
// symbolic links) and directories left empty.
Result<void> sweep(db::Connection& conn, const std::filesystem::path& dir);
// Drops the account's rows, then its directory (a missing directory is fine).
Result<void> delete_for_account(db::Connection& conn, const std::filesystem::path& dir, const AccountId& account);

}  // namespace store::attachments
