#include "store/attachments.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "core/siphash.h"
#include "store/store.h"

namespace store::attachments {

namespace fs = std::filesystem;
using core::AppError;
using db::Connection;

namespace {

AppError io_error(std::string_view what, const fs::path& path, int err) {
    return AppError::io(
        fmt::format("{} {}: {}", what, path.string(), std::error_code(err, std::system_category()).message()));
}

bool usable_component(std::string_view c) {
    return !c.empty() && c != "." && c != ".." && c.find('\0') == std::string_view::npos;
}

// Writes `bytes` to `target` so that the name only ever refers to a whole file: the
// bytes go to an owner-only temporary file beside it, which is then renamed over it.
Result<void> write_file_atomically(const fs::path& target, std::string_view bytes) {
    static std::atomic<std::uint64_t> counter{0};
    fs::path tmp = target.parent_path() /
                   fmt::format(".{}.{}-{}.tmp", target.stem().string(), ::getpid(), counter.fetch_add(1));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return io_error("cannot create", tmp, errno);
    ::fchmod(fd, 0600);  // exact mode whatever the umask; a failure leaves it stricter
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return io_error("cannot write", tmp, err);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return io_error("cannot write", tmp, err);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return io_error("cannot write", target, err);
    }
    return {};
}

Result<void> delete_row(Connection& conn, const AccountId& account, const MessageId& message,
                        std::string_view attachment_id) {
    CORE_TRY(del, conn.prepare("DELETE FROM attachment_cache WHERE account_id = ?1 AND message_id = ?2 AND "
                               "attachment_id = ?3"));
    CORE_TRY_VOID(del.bind_text(1, account.str()));
    CORE_TRY_VOID(del.bind_text(2, message.str()));
    CORE_TRY_VOID(del.bind_text(3, attachment_id));
    return del.run();
}

Result<void> evict(Connection& conn, const fs::path& dir, std::int64_t limit) {
    std::int64_t total = 0;
    {
        CORE_TRY(sum, conn.prepare("SELECT COALESCE(SUM(size), 0) FROM attachment_cache"));
        CORE_TRY(row, sum.step());
        if (row) {
            CORE_TRY(t, sum.int64(0));
            total = t;
        }
    }
    if (total <= limit) return {};

    struct Row {
        AccountId account;
        MessageId message;
        std::string attachment_id;
        std::string rel_path;
        std::int64_t size;
    };
    std::vector<Row> rows;
    {
        CORE_TRY(q, conn.prepare("SELECT account_id, message_id, attachment_id, rel_path, size FROM "
                                 "attachment_cache ORDER BY last_access ASC"));
        for (;;) {
            CORE_TRY(more, q.step());
            if (!more) break;
            CORE_TRY(account, q.text(0));
            CORE_TRY(message, q.text(1));
            CORE_TRY(attachment_id, q.text(2));
            CORE_TRY(rel, q.text(3));
            CORE_TRY(size, q.int64(4));
            rows.push_back({AccountId(std::move(account)), MessageId(std::move(message)), std::move(attachment_id),
                            std::move(rel), size});
        }
    }
    for (const Row& r : rows) {
        if (total <= limit) break;
        // A stored path that would leave the directory is never followed.
        if (auto path = resolve(dir, r.rel_path)) {
            std::error_code ec;
            fs::remove(*path, ec);
        }
        CORE_TRY_VOID(delete_row(conn, r.account, r.message, r.attachment_id));
        total -= r.size;
    }
    return {};
}

}  // namespace

std::string path_component(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '/' || c == '\\' || c == ':' || c == '.') c = '_';
    return out;
}

std::string file_stem(std::string_view attachment_id) {
    std::string input(attachment_id);
    input.push_back('\xff');
    return fmt::format("{:016x}", core::siphash::hash13(0, 0, input));
}

std::optional<std::string> extension(std::string_view filename) {
    auto slash = filename.rfind('/');
    std::string_view last = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
    if (last == "." || last == "..") return std::nullopt;
    auto dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return path_component(last.substr(dot + 1));
}

Result<std::string> rel_path(const AccountId& account, const MessageId& message, const Attachment& attachment) {
    std::string a = path_component(account.str());
    std::string m = path_component(message.str());
    if (!usable_component(a) || !usable_component(m))
        return AppError::io(
            fmt::format("no cache directory for account {:?} and message {:?}", account.str(), message.str()));
    std::string rel = fmt::format("{}/{}/{}", a, m, file_stem(attachment.id));
    if (auto ext = extension(attachment.filename)) {
        if (ext->find('\0') != std::string::npos) ext = std::string{};
        rel += "." + *ext;
    }
    return rel;
}

Result<fs::path> resolve(const fs::path& dir, std::string_view rel_path) {
    auto refuse = [&] { return AppError::io(fmt::format("cache path leaves the cache directory: {:?}", rel_path)); };
    if (rel_path.empty() || rel_path.front() == '/') return refuse();
    fs::path out = dir;
    std::size_t pos = 0;
    for (;;) {
        auto slash = rel_path.find('/', pos);
        std::string_view part =
            rel_path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (!usable_component(part)) return refuse();
        out /= fs::path(std::string(part));
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return out;
}

Result<fs::path> store(Connection& conn, const fs::path& dir, const AccountId& account, const MessageId& message,
                       const Attachment& attachment, std::string_view bytes, std::int64_t now, std::int64_t limit) {
    CORE_TRY(rel, rel_path(account, message, attachment));
    CORE_TRY(path, resolve(dir, rel));
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return AppError::io(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
    CORE_TRY_VOID(write_file_atomically(path, bytes));

    CORE_TRY(ins, conn.prepare("INSERT OR REPLACE INTO attachment_cache (account_id, message_id, attachment_id, "
                               "filename, mime_type, size, rel_path, fetched_at, last_access) VALUES (?1, ?2, ?3, ?4, "
                               "?5, ?6, ?7, ?8, ?8)"));
    CORE_TRY_VOID(ins.bind_text(1, account.str()));
    CORE_TRY_VOID(ins.bind_text(2, message.str()));
    CORE_TRY_VOID(ins.bind_text(3, attachment.id));
    CORE_TRY_VOID(ins.bind_text(4, attachment.filename));
    CORE_TRY_VOID(ins.bind_text(5, attachment.mime_type));
    CORE_TRY_VOID(ins.bind_int(6, static_cast<std::int64_t>(bytes.size())));
    CORE_TRY_VOID(ins.bind_text(7, rel));
    CORE_TRY_VOID(ins.bind_int(8, now));
    CORE_TRY_VOID(ins.run());

    CORE_TRY_VOID(evict(conn, dir, limit));
    return path;
}

Result<std::optional<std::string>> touch_and_path(Connection& conn, const fs::path& dir, const AccountId& account,
                                                  const MessageId& message, std::string_view attachment_id,
                                                  std::int64_t now) {
    std::string rel;
    std::int64_t size = 0;
    {
        CORE_TRY(q, conn.prepare("SELECT rel_path, size FROM attachment_cache WHERE account_id = ?1 AND message_id = "
                                 "?2 AND attachment_id = ?3"));
        CORE_TRY_VOID(q.bind_text(1, account.str()));
        CORE_TRY_VOID(q.bind_text(2, message.str()));
        CORE_TRY_VOID(q.bind_text(3, attachment_id));
        CORE_TRY(row, q.step());
        if (!row) return std::optional<std::string>{};
        CORE_TRY(r, q.text(0));
        CORE_TRY(s, q.int64(1));
        rel = std::move(r);
        size = s;
    }
    // A file removed or cut short behind the cache's back is fetched again, not opened.
    auto path = resolve(dir, rel);
    std::error_code ec;
    bool whole =
        path && fs::is_regular_file(*path, ec) && fs::file_size(*path, ec) == static_cast<std::uintmax_t>(size) && !ec;
    if (!whole) {
        CORE_TRY_VOID(delete_row(conn, account, message, attachment_id));
        return std::optional<std::string>{};
    }

    CORE_TRY(up, conn.prepare("UPDATE attachment_cache SET last_access = ?4 WHERE account_id = ?1 AND message_id = "
                              "?2 AND attachment_id = ?3"));
    CORE_TRY_VOID(up.bind_text(1, account.str()));
    CORE_TRY_VOID(up.bind_text(2, message.str()));
    CORE_TRY_VOID(up.bind_text(3, attachment_id));
    CORE_TRY_VOID(up.bind_int(4, now));
    CORE_TRY_VOID(up.run());
    return std::optional<std::string>(std::move(rel));
}

Result<std::vector<std::pair<MessageId, Attachment>>> inbox_uncached(Connection& conn, const AccountId& account,
                                                                     std::size_t limit) {
    std::vector<std::pair<MessageId, std::vector<Attachment>>> messages;
    {
        CORE_TRY(q, conn.cached("SELECT m.id, m.attachments_json FROM messages m WHERE m.account_id = ?1 AND "
                                "m.attachments_json NOT IN ('', '[]') AND EXISTS (SELECT 1 FROM thread_labels tl "
                                "WHERE tl.account_id = m.account_id AND tl.thread_id = m.thread_id AND tl.label_id = "
                                "'INBOX') ORDER BY m.date DESC"));
        CORE_TRY_VOID(q.bind_text(1, account.str()));
        for (;;) {
            CORE_TRY(more, q.step());
            if (!more) break;
            CORE_TRY(id, q.text(0));
            std::vector<Attachment> list;
            if (auto json = q.text_view(1)) {
                // An attachment list that doesn't decode counts as none.
                if (auto decoded = core::types::attachments_from_json(*json)) list = std::move(*decoded);
            }
            messages.emplace_back(MessageId(std::move(id)), std::move(list));
        }
    }

    std::vector<std::pair<MessageId, Attachment>> out;
    if (limit == 0) return out;
    for (auto& [message, list] : messages) {
        for (auto& attachment : list) {
            if (attachment.id.empty()) continue;
            CORE_TRY(count, conn.prepare("SELECT COUNT(*) FROM attachment_cache WHERE account_id = ?1 AND message_id "
                                         "= ?2 AND attachment_id = ?3"));
            CORE_TRY_VOID(count.bind_text(1, account.str()));
            CORE_TRY_VOID(count.bind_text(2, message.str()));
            CORE_TRY_VOID(count.bind_text(3, attachment.id));
            CORE_TRY(row, count.step());
            std::int64_t n = 0;
            if (row) {
                CORE_TRY(c, count.int64(0));
                n = c;
            }
            if (n > 0) continue;
            out.emplace_back(message, std::move(attachment));
            if (out.size() >= limit) return out;
        }
    }
    return out;
}

Result<bool> has_uncached(Connection& conn, const AccountId& account) {
    CORE_TRY(found, inbox_uncached(conn, account, 1));
    return !found.empty();
}

Result<void> delete_for_account(Connection& conn, const fs::path& dir, const AccountId& account) {
    CORE_TRY(del, conn.prepare("DELETE FROM attachment_cache WHERE account_id = ?1"));
    CORE_TRY_VOID(del.bind_text(1, account.str()));
    CORE_TRY_VOID(del.run());
    // An id that names no directory of its own (empty, say) must not remove the whole cache.
    std::string a = path_component(account.str());
    if (!usable_component(a)) return {};
    std::error_code ec;
    fs::remove_all(dir / a, ec);
    return {};
}

}  // namespace store::attachments

namespace store {

namespace fs = std::filesystem;
using core::types::AccountId;
using core::types::Attachment;
using core::types::MessageId;

asio::awaitable<Result<std::optional<fs::path>>> Store::attachment_path(AccountId account, MessageId message,
                                                                        std::string attachment_id,
                                                                        std::int64_t now) const {
    auto dir = attachments_dir();
    if (!dir) {
        return []() -> asio::awaitable<Result<std::optional<fs::path>>> { co_return std::optional<fs::path>{}; }();
    }
    return with_conn([=, dir = *dir, account = std::move(account), message = std::move(message),
                      attachment_id = std::move(attachment_id)](db::Connection& c) -> Result<std::optional<fs::path>> {
        CORE_TRY(rel, attachments::touch_and_path(c, dir, account, message, attachment_id, now));
        if (!rel) return std::optional<fs::path>{};
        CORE_TRY(path, attachments::resolve(dir, *rel));
        return std::optional<fs::path>(std::move(path));
    });
}

asio::awaitable<Result<void>> Store::cache_attachment(AccountId account, MessageId message, Attachment attachment,
                                                      std::string bytes, std::int64_t now) const {
    auto dir = attachments_dir();
    // The in-memory store keeps nothing on disk.
    if (!dir) return []() -> asio::awaitable<Result<void>> { co_return Result<void>{}; }();
    return with_conn([=, dir = *dir, account = std::move(account), message = std::move(message),
                      attachment = std::move(attachment), bytes = std::move(bytes)](db::Connection& c) -> Result<void> {
        CORE_TRY_VOID(attachments::store(c, dir, account, message, attachment, bytes, now));
        return {};
    });
}

asio::awaitable<Result<std::vector<std::pair<MessageId, Attachment>>>> Store::attachments_to_cache(
    AccountId account, std::size_t limit) const {
    return with_conn([=, account = std::move(account)](db::Connection& c) {
        return attachments::inbox_uncached(c, account, limit);
    });
}

asio::awaitable<Result<bool>> Store::has_uncached_attachments(AccountId account) const {
    return with_conn(
        [account = std::move(account)](db::Connection& c) { return attachments::has_uncached(c, account); });
}

}  // namespace store
