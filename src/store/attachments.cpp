/*
 * Keeps downloaded attachments as files below one directory, with a row in attachment_cache
 * holding each file's relative path, size and last access. Storing writes a temporary file,
 * renames it and records it under the database's write lock, then evicts the least recently used
 * entries down to a byte limit. A lookup accepts a row only while a regular file of the recorded
 * size is at its path. The sweep brings directory and table back into agreement after interrupted
 * writes or a change of naming. The Store methods at the end supply the connection and the
 * directory, and cache nothing when there is no directory.
 */
#include "store/attachments.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <set>
#include <string>
#include <system_error>

#include "core/siphash.h"
#include "core/text.h"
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

// "." and ".." would change the level a path points at, and a NUL would end the name early in the
// system calls: "a\0b" would open "a". Names from path_component have their dots encoded, so they
// can fail here only by being empty or holding a NUL.
bool usable_component(std::string_view c) {
    return !c.empty() && c != "." && c != ".." && c.find('\0') == std::string_view::npos;
}

// Path components longer than this keep their first bytes and gain a hash of the whole.
constexpr std::size_t kMaxComponent = 120;
// A shortened component is at most 100 bytes, "~" and 16 hex digits, 117 in all, so it stays
// within kMaxComponent.
constexpr std::size_t kKeptPrefix = 100;
// An extension longer than this is cut to it.
constexpr std::size_t kMaxExtension = 32;

// The longest prefix of at most `n` bytes that does not end inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t n) {
    return text.substr(0, core::text::utf8_floor(text, n));
}

// The extension's form: "/", "\\", ":" and "." become "_".
std::string underscored(std::string_view text) {
    // Replacing byte by byte can't damage UTF-8, because these ASCII values never occur inside a
    // multi-byte sequence.
    std::string out(text);
    for (char& c : out)
        if (c == '/' || c == '\\' || c == ':' || c == '.') c = '_';
    return out;
}

// An open file descriptor, closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    // The source is left at -1, so its destructor closes nothing and the descriptor has one owner.
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        // Without this test a self-move would close the descriptor it is meant to keep.
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

struct SplitPath {
    std::vector<std::string> dirs;
    std::string file;
};

// "a/b/c.pdf" gives dirs {"a", "b"} and file "c.pdf"; a path without a slash gives no dirs.
// Nothing is checked here, so a path read from the database has to pass resolve first.
SplitPath split(std::string_view rel) {
    SplitPath out;
    std::size_t pos = 0;
    for (;;) {
        auto slash = rel.find('/', pos);
        if (slash == std::string_view::npos) {
            out.file = std::string(rel.substr(pos));
            return out;
        }
        out.dirs.emplace_back(rel.substr(pos, slash - pos));
        pos = slash + 1;
    }
}

// Opens `root`, then each of `dirs` below it, never following a symbolic link on the way:
// a link planted in the cache can't redirect a write or a delete. With `create`, missing
// levels are made owner-only. Returns the last directory, or -errno.
Result<Fd> open_dirs(const fs::path& root, const std::vector<std::string>& dirs, bool create) {
    // Each level is opened relative to the descriptor of the level above, not by its full path, so
    // renaming or replacing a parent during the walk can't lead it elsewhere. O_NOFOLLOW covers
    // only the last component of `root`; links above the cache directory are followed as usual.
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return io_error("cannot open", root, errno);
    fs::path at = root;
    for (const auto& d : dirs) {
        at /= d;
        // EEXIST is fine: the level was there before, or another writer has just made it. Whatever
        // has that name must still open as a real directory below.
        if (create && ::mkdirat(fd.get(), d.c_str(), 0700) != 0 && errno != EEXIST)
            return io_error("cannot create", at, errno);
        Fd next(::openat(fd.get(), d.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return io_error(create ? "cannot create" : "cannot open", at, errno);
        // The move closes the parent, which is no longer needed once the child is open, so the
        // walk holds at most two descriptors.
        fd = std::move(next);
    }
    return fd;
}

// Writes `bytes` to a fresh owner-only temporary file in `dir` and returns its name; the
// caller renames it over the target, so the target only ever names a whole file.
Result<std::string> write_temporary(int dir, const fs::path& shown, std::string_view stem, std::string_view bytes) {
    // The process id separates programs sharing the cache and the counter separates writes within
    // this one, giving names such as ".<stem>.4242-0.tmp". writer_alive reads the process id back
    // out of this form, so the two must change together.
    static std::atomic<std::uint64_t> counter{0};
    std::string tmp = fmt::format(".{}.{}-{}.tmp", stem, ::getpid(), counter.fetch_add(1));
    fs::path tmp_shown = shown.parent_path() / tmp;
    // O_EXCL makes an existing name an error, so a file or link already there is never written
    // through.
    int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return io_error("cannot create", tmp_shown, errno);
    ::fchmod(fd, 0600);  // exact mode whatever the umask; a failure leaves it stricter
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    // write may take only part of the buffer, so the loop moves on by what was taken; an
    // interrupted call is simply repeated.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because the clean-up calls may overwrite errno.
            int err = errno;
            ::close(fd);
            ::unlinkat(dir, tmp.c_str(), 0);
            return io_error("cannot write", tmp_shown, err);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so the file doesn't count as written
    // until this succeeds.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
        return io_error("cannot write", tmp_shown, err);
    }
    return tmp;
}

// Deletes the cache file at `rel` (a failure, a file already gone, is ignored).
void remove_file(const fs::path& dir, std::string_view rel) {
    if (!resolve(dir, rel)) return;  // a stored path that would leave the directory
    SplitPath parts = split(rel);
    auto fd = open_dirs(dir, parts.dirs, false);
    if (fd) ::unlinkat(fd->get(), parts.file.c_str(), 0);
}

// The size of the regular file at `rel`, when it is one (links are not followed).
std::optional<std::uintmax_t> regular_size(const fs::path& dir, std::string_view rel) {
    // The resolved path serves only as a check; the file itself is reached through open_dirs,
    // which refuses links.
    if (!resolve(dir, rel)) return std::nullopt;
    SplitPath parts = split(rel);
    auto fd = open_dirs(dir, parts.dirs, false);
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstatat(fd->get(), parts.file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uintmax_t>(st.st_size);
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

// Deletes the entries with the oldest last_access until the recorded sizes fit `limit`. With a
// limit of 100 and sizes 40, 50 and 30, oldest first, the total is 120; dropping the 40 leaves 80
// and the loop stops. The total comes from the rows, not from the disk.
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
    // The rows are read out in full, and the query ends with its block, before the loop below
    // deletes from the same table.
    std::vector<Row> rows;
    {
        CORE_TRY(q, conn.prepare("SELECT account_id, message_id, attachment_id, rel_path, size FROM "
                                 "attachment_cache ORDER BY last_access ASC"));
        CORE_TRY_VOID(q.for_each_row([&](const db::Statement& row) -> Result<void> {
            CORE_TRY(account, row.text(0));
            CORE_TRY(message, row.text(1));
            CORE_TRY(attachment_id, row.text(2));
            CORE_TRY(rel, row.text(3));
            CORE_TRY(size, row.int64(4));
            rows.push_back({AccountId(std::move(account)), MessageId(std::move(message)), std::move(attachment_id),
                            std::move(rel), size});
            return {};
        }));
    }
    for (const Row& r : rows) {
        if (total <= limit) break;
        // The file goes before its row. If deleting the row then fails, the next lookup finds no
        // file and drops the row itself; the other way round, the file would take up space
        // uncounted until a sweep.
        remove_file(dir, r.rel_path);
        CORE_TRY_VOID(delete_row(conn, r.account, r.message, r.attachment_id));
        total -= r.size;
    }
    return {};
}

// Whether the process that wrote a temporary file may still be writing it.
bool writer_alive(std::string_view tmp_name) {
    // ".<stem>.<pid>-<n>.tmp"
    std::string_view s = tmp_name.substr(0, tmp_name.size() - 4);
    // ".00ab.4242-7.tmp" has lost its last four characters by now; the last "-" and the "." before
    // it enclose "4242". A name that doesn't fit this form has no living writer and counts as
    // abandoned.
    auto dash = s.rfind('-');
    if (dash == std::string_view::npos) return false;
    auto dot = s.rfind('.', dash);
    if (dot == std::string_view::npos) return false;
    std::string_view digits = s.substr(dot + 1, dash - dot - 1);
    // Nine digits, at most 999999999, fit a 32-bit pid_t, so neither the conversion nor the cast
    // can overflow.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    // For kill, 0 and negative numbers mean process groups, not one process.
    if (pid <= 0) return false;
    if (pid == ::getpid()) return true;
    // Signal 0 delivers nothing and only tests whether the process exists; EPERM means it does,
    // but belongs to another user. A process id that has been reused also counts as alive, which
    // merely keeps the leftover until a later sweep.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

// Turns an id into one directory name by percent-encoding the path separators, ":" and ".", so
// "a.b" becomes "a%2Eb" and ".." becomes "%2E%2E". "%" is encoded too, otherwise the ids "a.b" and
// "a%2Eb" would share a directory. An empty id stays empty, and the callers have to refuse it.
std::string path_component(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '/' || c == '\\' || c == ':' || c == '.' || c == '%')
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        else
            out.push_back(c);
    }
    if (out.size() > kMaxComponent) {
        // The hash covers the whole original id, so long ids that agree in their first 100 encoded
        // bytes still get different names, short of a hash collision.
        std::string whole(text);
        whole.push_back('\xff');
        out = fmt::format("{}~{:016x}", utf8_prefix(out, kKeptPrefix), core::siphash::hash13(0, 0, whole));
    }
    return out;
}

// Any id, even an empty one or one full of slashes, becomes 16 hex digits. Such a name never
// starts with ".", so the sweep can't mistake a finished file for a temporary one.
std::string file_stem(std::string_view attachment_id) {
    std::string input(attachment_id);
    input.push_back('\xff');
    return fmt::format("{:016x}", core::siphash::hash13(0, 0, input));
}

// Takes what follows the last "." of the last path part: "docs/report.tar.gz" gives "gz". A name
// whose only dot comes first, such as ".profile", has no extension, while "name." has an empty
// one.
std::optional<std::string> extension(std::string_view filename) {
    auto slash = filename.rfind('/');
    std::string_view last = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
    if (last == "." || last == "..") return std::nullopt;
    auto dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return std::string(utf8_prefix(underscored(last.substr(dot + 1)), kMaxExtension));
}

// Account "a.b", message "m1" and file name "x.pdf" give "a%2Eb/m1/<16 hex digits>.pdf". The sweep
// walks exactly these two directory levels and compares paths in this spelling, so a change of
// layout has to be made there as well.
Result<std::string> rel_path(const AccountId& account, const MessageId& message, const Attachment& attachment) {
    std::string a = path_component(account.str());
    std::string m = path_component(message.str());
    if (!usable_component(a) || !usable_component(m))
        return AppError::io(
            fmt::format("no cache directory for account {:?} and message {:?}", account.str(), message.str()));
    std::string rel = fmt::format("{}/{}/{}", a, m, file_stem(attachment.id));
    if (auto ext = extension(attachment.filename)) {
        // A NUL would cut the name short in the system calls, so the extension is dropped and the
        // name ends in a bare ".".
        if (ext->find('\0') != std::string::npos) ext = std::string{};
        rel += "." + *ext;
    }
    return rel;
}

// Checks the text of the path only and doesn't touch the disk; links are left to open_dirs.
// Absolute paths, "../x", "a//b" and "a/" are all refused, the last two for their empty part.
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
    SplitPath parts = split(rel);
    CORE_TRY(parent, open_dirs(dir, parts.dirs, true));
    // The bytes are written before the transaction starts, so a large attachment doesn't hold up
    // other database writers. The temporary file is in the target's own directory, which keeps the
    // rename within one file system and therefore atomic.
    CORE_TRY(tmp, write_temporary(parent.get(), path, file_stem(attachment.id), bytes));

    // The file takes its name and gets its row under the write lock, so the sweep at
    // opening (which holds the same lock) never takes a finished file for a leftover.
    auto written = db::in_transaction(conn, db::Transaction::Mode::Immediate, [&](Connection& c) -> Result<void> {
        if (::renameat(parent.get(), tmp.c_str(), parent.get(), parts.file.c_str()) != 0) {
            int err = errno;
            ::unlinkat(parent.get(), tmp.c_str(), 0);
            return io_error("cannot write", path, err);
        }
        // An empty `tmp` tells the code after the transaction that no temporary file is left to
        // delete.
        tmp.clear();
        // ?8 fills both fetched_at and last_access, so a new entry starts out as just used.
        // Storing the same attachment again replaces its row.
        CORE_TRY(ins, c.prepare("INSERT OR REPLACE INTO attachment_cache (account_id, message_id, attachment_id, "
                                "filename, mime_type, size, rel_path, fetched_at, last_access) VALUES (?1, ?2, ?3, "
                                "?4, ?5, ?6, ?7, ?8, ?8)"));
        CORE_TRY_VOID(ins.bind_text(1, account.str()));
        CORE_TRY_VOID(ins.bind_text(2, message.str()));
        CORE_TRY_VOID(ins.bind_text(3, attachment.id));
        CORE_TRY_VOID(ins.bind_text(4, attachment.filename));
        CORE_TRY_VOID(ins.bind_text(5, attachment.mime_type));
        CORE_TRY_VOID(ins.bind_int(6, static_cast<std::int64_t>(bytes.size())));
        CORE_TRY_VOID(ins.bind_text(7, rel));
        CORE_TRY_VOID(ins.bind_int(8, now));
        return ins.run();
    });
    if (!written) {
        if (!tmp.empty()) ::unlinkat(parent.get(), tmp.c_str(), 0);  // the lock was never taken
        return written.error();
    }

    // Runs only after the new row is in place, so its size counts towards the limit.
    CORE_TRY_VOID(evict(conn, dir, limit));
    return path;
}

// Works in two passes under the write lock: the first goes through the rows, moves files to the
// path rel_path gives today and collects the paths to keep; the second walks the directory and
// deletes what isn't in that set. The order matters, since a file moved in the first pass must be
// known by its new path in the second.
Result<void> sweep(Connection& conn, const fs::path& dir) {
    return db::in_transaction(conn, db::Transaction::Mode::Immediate, [&](Connection& c) -> Result<void> {
        struct Row {
            AccountId account;
            MessageId message;
            Attachment attachment;
            std::string rel_path;
        };
        std::vector<Row> rows;
        {
            CORE_TRY(q, c.prepare("SELECT account_id, message_id, attachment_id, filename, rel_path FROM "
                                  "attachment_cache"));
            CORE_TRY_VOID(q.for_each_row([&](const db::Statement& row) -> Result<void> {
                CORE_TRY(account, row.text(0));
                CORE_TRY(message, row.text(1));
                CORE_TRY(id, row.text(2));
                CORE_TRY(filename, row.text(3));
                CORE_TRY(rel, row.text(4));
                Attachment a;
                a.id = std::move(id);
                a.filename = std::move(filename);
                rows.push_back(
                    {AccountId(std::move(account)), MessageId(std::move(message)), std::move(a), std::move(rel)});
                return {};
            }));
        }

        // Files cached under an earlier directory naming move to their own directory.
        std::set<std::string> kept;
        for (Row& r : rows) {
            auto want = rel_path(r.account, r.message, r.attachment);
            // A row stays as it is when no new path can be formed, when its path is already right,
            // or when the old path isn't one that may be opened. Whether the file exists isn't
            // checked here; touch_and_path does that on use.
            if (!want || *want == r.rel_path || !resolve(dir, r.rel_path)) {
                kept.insert(r.rel_path);
                continue;
            }
            SplitPath from = split(r.rel_path);
            SplitPath to = split(*want);
            auto from_dir = open_dirs(dir, from.dirs, false);
            auto to_dir = open_dirs(dir, to.dirs, true);
            bool moved = from_dir && to_dir &&
                         ::renameat(from_dir->get(), from.file.c_str(), to_dir->get(), to.file.c_str()) == 0;
            if (!moved) {
                // The old path isn't added to `kept`, so a file still there is deleted by the walk
                // below, and with its row gone the attachment counts as uncached again.
                CORE_TRY_VOID(delete_row(c, r.account, r.message, r.attachment.id));
                continue;
            }
            CORE_TRY(up, c.prepare("UPDATE attachment_cache SET rel_path = ?4 WHERE account_id = ?1 AND "
                                   "message_id = ?2 AND attachment_id = ?3"));
            CORE_TRY_VOID(up.bind_text(1, r.account.str()));
            CORE_TRY_VOID(up.bind_text(2, r.message.str()));
            CORE_TRY_VOID(up.bind_text(3, r.attachment.id));
            CORE_TRY_VOID(up.bind_text(4, *want));
            CORE_TRY_VOID(up.run());
            kept.insert(*want);
        }

        // Leftovers of writes that never finished: files without a row, temporary files
        // whose writer is gone, and links (the cache never makes one). Emptied directories go.
        std::error_code ec;
        // symlink_status describes the link itself, not its target, so a link to a directory is
        // removed and never walked into. If the status can't be read, the type matches none of
        // those asked for and the entry is left alone.
        auto is = [](const fs::directory_entry& e, fs::file_type t) {
            std::error_code e2;
            return e.symlink_status(e2).type() == t;
        };
        // With an error code passed in, a directory that can't be opened gives an empty range, so
        // the loop simply has nothing to do.
        for (const auto& account : fs::directory_iterator(dir, ec)) {
            if (is(account, fs::file_type::symlink)) {
                fs::remove(account.path(), ec);
                continue;
            }
            if (!is(account, fs::file_type::directory)) continue;
            for (const auto& message : fs::directory_iterator(account.path(), ec)) {
                if (is(message, fs::file_type::symlink)) {
                    fs::remove(message.path(), ec);
                    continue;
                }
                if (!is(message, fs::file_type::directory)) continue;
                for (const auto& file : fs::directory_iterator(message.path(), ec)) {
                    std::string name = file.path().filename().string();
                    std::string rel = fmt::format("{}/{}/{}", account.path().filename().string(),
                                                  message.path().filename().string(), name);
                    // A temporary file never has a row, so without this test the sweep would
                    // delete one that another thread or program is still writing.
                    bool tmp = name.size() > 5 && name.front() == '.' && name.ends_with(".tmp");
                    bool leftover =
                        is(file, fs::file_type::symlink) ||
                        (is(file, fs::file_type::regular) && !kept.contains(rel) && !(tmp && writer_alive(name)));
                    if (leftover) fs::remove(file.path(), ec);
                }
                ::rmdir(message.path().c_str());  // only when empty
            }
            ::rmdir(account.path().c_str());
        }
        return {};
    });
}

// Looks up a cached file and marks it as used at `now`, which moves it to the back of the eviction
// order. An empty optional inside a successful result means the attachment isn't cached; errors
// are kept for the database.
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
    // A file removed or cut short behind the cache's back, or a link put in its place, is
    // fetched again, not opened.
    auto on_disk = regular_size(dir, rel);
    // Deleting the row as well takes its size out of the eviction total and lets inbox_uncached
    // offer the attachment again.
    if (!on_disk || *on_disk != static_cast<std::uintmax_t>(size)) {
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

// Lists up to `limit` attachments of inbox messages that have no cache row, newest message first.
// It looks at rows only, so a file missing from the disk still counts as cached until
// touch_and_path drops its row.
Result<std::vector<std::pair<MessageId, Attachment>>> inbox_uncached(Connection& conn, const AccountId& account,
                                                                     std::size_t limit) {
    std::vector<std::pair<MessageId, std::vector<Attachment>>> messages;
    {
        CORE_TRY(q, conn.cached("SELECT m.id, m.attachments_json FROM messages m WHERE m.account_id = ?1 AND "
                                "m.attachments_json NOT IN ('', '[]') AND EXISTS (SELECT 1 FROM thread_labels tl "
                                "WHERE tl.account_id = m.account_id AND tl.thread_id = m.thread_id AND tl.label_id = "
                                "'INBOX') ORDER BY m.date DESC"));
        CORE_TRY_VOID(q.bind_text(1, account.str()));
        CORE_TRY_VOID(q.for_each_row([&](const db::Statement& row) -> Result<void> {
            CORE_TRY(id, row.text(0));
            std::vector<Attachment> list;
            if (auto json = row.text_view(1)) {
                // An attachment list that doesn't decode counts as none.
                if (auto decoded = core::types::attachments_from_json(*json)) list = std::move(*decoded);
            }
            messages.emplace_back(MessageId(std::move(id)), std::move(list));
            return {};
        }));
    }

    std::vector<std::pair<MessageId, Attachment>> out;
    // The limit is tested only after an entry has been added, so 0 would otherwise return one.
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
            // The attachment is moved out because its list isn't read again, but the message id is
            // copied, since further attachments of the message may need it.
            out.emplace_back(message, std::move(attachment));
            if (out.size() >= limit) return out;
        }
    }
    return out;
}

Result<bool> has_uncached(Connection& conn, const AccountId& account) {
    // A limit of 1 ends the search at the first hit.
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
    // Errors are ignored: the rows are already gone, so files left behind are unknown to the table
    // and a later sweep can delete them.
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
        // The lambda captures nothing, so its coroutine can outlive the temporary lambda object
        // that started it.
        return []() -> asio::awaitable<Result<std::optional<fs::path>>> { co_return std::optional<fs::path>{}; }();
    }
    // The closure owns its arguments, because this function isn't a coroutine and its parameters
    // are gone by the time the work runs. The stored relative path becomes a full one only here,
    // through resolve.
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
    // The bytes are moved into the closure, not copied. The call leaves `limit` at its default,
    // and the path that store returns is dropped.
    return unordered_write([=, dir = *dir, account = std::move(account), message = std::move(message),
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
