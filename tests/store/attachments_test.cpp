/*
 * Checks the attachment cache: how file paths are derived, how rows and files are kept in step,
 * what gets evicted, and what opening a store repairs. A file lives at account/message/stem, where
 * the first two are encoded ids and the stem is a hash of the attachment id. The fixture's cache()
 * writes through the low-level function with a limit and time of the test's choosing, while
 * lookup() goes through the store, which also refreshes the access time that eviction sorts by.
 * Several tests reopen the store, since moving and sweeping files happens then.
 */
#include "store/attachments.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "support/store_fixture.h"

namespace {

using namespace store_test;
namespace attachments = store::attachments;
namespace fs = std::filesystem;

const AccountId kAcct("a@example.com");
constexpr Time kNow = 1'700'000'000;

// The size given here is only what the message claims; the cache records the number of bytes it
// was handed.
Attachment att(const std::string& id, const std::string& filename, std::uint64_t size = 0) {
    return Attachment{id, filename, "application/octet-stream", size};
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The expected stems are written out, not computed, so a change to the hash that would rename
// cached files shows up here.
TEST(AttachmentPaths, FileNameFromTheIdHashAndTheExtension) {
    // SipHash-1-3, zero keys, over the id and 0xFF.
    EXPECT_EQ(attachments::file_stem("1.2"), "92838bc18550835b");
    EXPECT_EQ(attachments::file_stem(""), "30406ea523c53def");
    EXPECT_EQ(attachments::file_stem("2.1.3"), "2535138de427823e");

    const std::string h = attachments::file_stem("1.2");
    // The extension runs from the last dot in the part after the last slash, so "archive.tar.gz"
    // gives ".gz" and "dir.d/file" gives none. A leading dot doesn't start one, as in ".profile",
    // while a trailing dot is kept. A colon or backslash within it becomes an underscore: "a.b:c"
    // ends in ".b_c".
    struct Case {
        const char* filename;
        std::string expected;
    } cases[] = {
        {"notes.txt", h + ".txt"},
        {"archive.tar.gz", h + ".gz"},
        {"report.PDF", h + ".PDF"},
        {"a.b:c", h + ".b_c"},
        {".profile", h},
        {"README", h},
        {"minutes.", h + "."},
        {"", h},
        {"../../x", h},
        {"../../evil.sh", h + ".sh"},
        {"dir.d/file", h},
        {"a\\b.t\\x", h + ".t_x"},
        {"..", h},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        auto rel = attachments::rel_path(AccountId("acct"), MessageId("42"), att("1.2", c.filename));
        ASSERT_TRUE(rel.has_value());
        EXPECT_EQ(*rel, "acct/42/" + c.expected);
    }
}

TEST(AttachmentPaths, AccountAndMessageDirectoriesStayInsideTheCache) {
    auto a = att("1", "x.txt");
    // Dots, slashes, colons, backslashes and the percent sign itself are written as % and two hex
    // digits, so ".." becomes "%2E%2E" and can't climb out. An empty id, or one with a zero byte,
    // is refused. That last case passes its length, because a plain literal would stop at the zero
    // byte.
    struct Case {
        std::string account, message;
        std::optional<std::string> first_levels;  // absent: refused
    } cases[] = {
        {"first.last:work@mail.example.com", "18c1f2a", "first%2Elast%3Awork@mail%2Eexample%2Ecom/18c1f2a"},
        {"..", "..", "%2E%2E/%2E%2E"},
        {"/", "/etc/passwd", "%2F/%2Fetc%2Fpasswd"},
        {"a\\b", "c.d", "a%5Cb/c%2Ed"},
        {"50%", "a_b", "50%25/a_b"},
        {"", "1", std::nullopt},
        {"acct", "", std::nullopt},
        {std::string("a\0b", 3), "1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account + " / " + c.message);
        auto rel = attachments::rel_path(AccountId(c.account), MessageId(c.message), a);
        if (!c.first_levels) {
            ASSERT_FALSE(rel.has_value());
            EXPECT_EQ(rel.error().kind(), core::AppError::Kind::Io);
            continue;
        }
        ASSERT_TRUE(rel.has_value());
        EXPECT_EQ(*rel, *c.first_levels + "/" + attachments::file_stem("1") + ".txt");
        auto full = attachments::resolve("/cache", *rel);
        ASSERT_TRUE(full.has_value());
        // Going up from the file passes the message directory, then the account directory, and
        // must land on the cache itself; an id that added a level of its own would fail here.
        EXPECT_EQ(full->parent_path().parent_path().parent_path(), fs::path("/cache"));
    }
    // resolve() checks a relative path by itself, since paths also come from stored rows. It
    // refuses parent steps, absolute paths, empty or "." parts, an empty path and a trailing
    // slash.
    for (const char* bad : {"../../x", "/etc/passwd", "a//b", "a/./b", "a/../../b", "", "a/"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(attachments::resolve("/cache", bad).has_value());
    }
}

class AttachmentCache : public FileStore {
protected:
    fs::path dir() const { return *store_->attachments_dir(); }
    // The limit is a parameter so that eviction can be tested with a few bytes instead of
    // gigabytes.
    void cache(const std::string& message, const Attachment& a, const std::string& bytes, Time now,
               std::int64_t limit = attachments::kCacheLimit) {
        auto c = conn();
        auto r = attachments::store(*c, dir(), kAcct, MessageId(message), a, bytes, now, limit);
        ASSERT_TRUE(r.has_value()) << r.error().display();
    }
    // An error fails the test, while an attachment that isn't cached is a plain nullopt. A hit
    // also sets the row's last access to `now`, so calling this changes the eviction order.
    std::optional<fs::path> lookup(const std::string& message, const std::string& id, Time now = kNow) {
        auto r = run(store_->attachment_path(kAcct, MessageId(message), id, now));
        EXPECT_TRUE(r.has_value()) << r.error().display();
        return r ? *r : std::nullopt;
    }
    std::optional<fs::path> lookup_in(const AccountId& account, const std::string& message) {
        auto r = run(store_->attachment_path(account, MessageId(message), "1", kNow));
        EXPECT_TRUE(r.has_value()) << r.error().display();
        return r ? *r : std::nullopt;
    }
    std::int64_t sql_int(const std::string& sql) {
        auto c = conn();
        return query_int(*c, sql);
    }
    // Message and attachment ids joined by a slash, sorted, so comparisons don't depend on the
    // order of insertion. The account is left out, so rows of different accounts can look alike.
    std::vector<std::string> cached_ids() {
        auto c = conn();
        auto q = c->prepare("SELECT message_id || '/' || attachment_id FROM attachment_cache ORDER BY 1");
        std::vector<std::string> out;
        EXPECT_TRUE(q.has_value());
        // Ends on a failed step as well as after the last row.
        while (q) {
            auto row = q->step();
            if (!row || !*row) break;
            out.push_back(*q->text(0));
        }
        return out;
    }
    // lists[i] holds the attachments of messages[i], so there must be at least as many lists as
    // messages. The labels go on the thread and on each of its messages.
    void upsert_with_attachments(const std::string& thread_id, std::vector<std::pair<std::string, Time>> messages,
                                 std::vector<std::vector<Attachment>> lists,
                                 std::vector<std::string> labels = {"INBOX"}) {
        std::vector<Message> ms;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            Message m = message(messages[i].first, thread_id, messages[i].second, "body", labels);
            m.attachments = lists[i];
            ms.push_back(std::move(m));
        }
        auto r = run(store_->upsert_threads(kAcct, {thread(thread_id, std::move(ms), labels)}));
        ASSERT_TRUE(r.has_value()) << r.error().display();
    }
};

// The attachment claims 999 bytes but five are stored, and the row must say 5: later lookups
// compare the file with it, and eviction adds it up.
TEST_F(AttachmentCache, WritesAnOwnerOnlyFileAndItsRowWithTheByteCount) {
    auto r = run(store_->cache_attachment(kAcct, MessageId("m1"), att("1.2", "notes.txt", 999), "hello", kNow));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    fs::path expected = dir() / "a@example%2Ecom" / "m1" / (attachments::file_stem("1.2") + ".txt");
    EXPECT_EQ(read_file(expected), "hello");
    struct stat st {};
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the file itself is left in its directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(expected.parent_path()), fs::directory_iterator()), 1);
    EXPECT_EQ(sql_int("SELECT size FROM attachment_cache"), 5);
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM attachment_cache WHERE rel_path = 'a@example%2Ecom/m1/" +
                      attachments::file_stem("1.2") +
                      ".txt' AND fetched_at = 1700000000 AND last_access = "
                      "1700000000 AND filename = 'notes.txt'"),
              1);

    // A lookup a minute later moves the last access forward by 60 s.
    auto found = lookup("m1", "1.2", kNow + 60);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, expected);
    EXPECT_EQ(sql_int("SELECT last_access FROM attachment_cache"), kNow + 60);
    EXPECT_FALSE(lookup("m1", "1.3"));
}

// The second content is shorter than the first, so bytes left over from an overwrite in place
// would show in the file.
TEST_F(AttachmentCache, CachingAgainReplacesRowAndContent) {
    cache("m1", att("1", "a.bin"), "first version", 100);
    cache("m1", att("1", "a.bin"), "second", 200);
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM attachment_cache"), 1);
    EXPECT_EQ(sql_int("SELECT size FROM attachment_cache WHERE fetched_at = 200 AND last_access = 200"), 6);
    auto p = lookup("m1", "1");
    ASSERT_TRUE(p);
    EXPECT_EQ(read_file(*p), "second");
}

// A lookup compares the file with its row: one file is missing and the other has 4 bytes where the
// row says 10. Both count as misses and both rows go, which makes the attachments eligible for
// fetching again.
TEST_F(AttachmentCache, AFileGoneOrCutShortIsNotCached) {
    cache("m1", att("1", "a.bin"), "0123456789", 100);
    cache("m1", att("2", "b.bin"), "0123456789", 100);
    auto p1 = lookup("m1", "1");
    auto p2 = lookup("m1", "2");
    ASSERT_TRUE(p1 && p2);
    fs::remove(*p1);
    std::ofstream(*p2, std::ios::trunc) << "0123";

    EXPECT_FALSE(lookup("m1", "1"));
    EXPECT_FALSE(lookup("m1", "2"));
    EXPECT_TRUE(cached_ids().empty());

    // So the prefetch fetches them again.
    upsert_with_attachments("t1", {{"m1", 100}}, {{att("1", "a.bin"), att("2", "b.bin")}});
    auto todo = run(store_->attachments_to_cache(kAcct, 10));
    ASSERT_TRUE(todo.has_value());
    EXPECT_EQ(todo->size(), 2u);
}

// Three files of 10 bytes reach the limit of 30 exactly, and nothing goes. Looking up m1 at time 4
// leaves m2, at time 2, as the least recently used. One more byte makes 31, so m2 is evicted and
// 21 bytes remain.
TEST_F(AttachmentCache, EvictsLeastRecentlyUsedOnlyAboveTheLimit) {
    const std::string ten(10, 'x');
    cache("m1", att("1", ""), ten, 1, 30);
    cache("m2", att("1", ""), ten, 2, 30);
    cache("m3", att("1", ""), ten, 3, 30);  // exactly at the limit: nothing goes
    EXPECT_EQ(cached_ids(), (std::vector<std::string>{"m1/1", "m2/1", "m3/1"}));

    ASSERT_TRUE(lookup("m1", "1", 4));      // m1 is now the most recent
    cache("m4", att("1", ""), "y", 5, 30);  // one byte over
    EXPECT_EQ(cached_ids(), (std::vector<std::string>{"m1/1", "m3/1", "m4/1"}));
    EXPECT_FALSE(fs::exists(dir() / "a@example%2Ecom" / "m2" / attachments::file_stem("1")));
}

// 5 and 31 bytes make 36. Evicting the older file leaves 31, still above 30, so the new file goes
// as well. The write itself still counts as a success, which cache() asserts.
TEST_F(AttachmentCache, ASingleFileOverTheLimitEvictsEverythingAndStillSucceeds) {
    cache("m1", att("1", ""), "small", 1, 30);
    cache("m2", att("1", "big.iso"), std::string(31, 'z'), 2, 30);
    EXPECT_TRUE(cached_ids().empty());
    EXPECT_FALSE(lookup("m2", "1"));
    EXPECT_FALSE(fs::exists(dir() / "a@example%2Ecom" / "m2" / (attachments::file_stem("1") + ".iso")));
}

TEST_F(AttachmentCache, TheRealLimitIsTwoGibibytes) {
    EXPECT_EQ(attachments::kCacheLimit, 2'147'483'648);
    // A row that claims most of the limit, oldest of all; its file doesn't exist.
    {
        auto c = conn();
        // The claimed 2147483638 bytes and the 10 stored next make exactly the limit, so both rows
        // stay. The single byte after that goes over, and the row with last access 0 is evicted
        // although it has no file to delete.
        ASSERT_TRUE(c->exec("INSERT INTO attachment_cache (account_id, message_id, attachment_id, size, rel_path, "
                            "fetched_at, last_access) VALUES ('a@example.com', 'old', '1', 2147483638, "
                            "'a@example%2Ecom/old/0000000000000000', 0, 0)")
                        .has_value());
    }
    ASSERT_TRUE(run(store_->cache_attachment(kAcct, MessageId("m1"), att("1", ""), std::string(10, 'x'), kNow)));
    EXPECT_EQ(cached_ids(), (std::vector<std::string>{"m1/1", "old/1"}));
    ASSERT_TRUE(run(store_->cache_attachment(kAcct, MessageId("m2"), att("1", ""), "y", kNow)));
    EXPECT_EQ(cached_ids(), (std::vector<std::string>{"m1/1", "m2/1"}));
}

TEST_F(AttachmentCache, StoredPathsThatLeaveTheDirectoryAreNeverFollowed) {
    // The file has the 4 bytes that the row claims, so a size check alone would accept it; only
    // the check of the path can turn it away.
    fs::path outside = dir().parent_path() / "keep.txt";
    std::ofstream(outside) << "keep";
    {
        auto c = conn();
        ASSERT_TRUE(c->exec("INSERT INTO attachment_cache (account_id, message_id, attachment_id, size, rel_path, "
                            "fetched_at, last_access) VALUES ('a@example.com', 'm0', '1', 4, '../keep.txt', 0, 0)")
                        .has_value());
    }
    EXPECT_FALSE(lookup("m0", "1"));  // and the row goes
    {
        auto c = conn();
        // The lookup above deleted the row, so it is inserted again to put eviction to the same
        // test.
        ASSERT_TRUE(c->exec("INSERT INTO attachment_cache (account_id, message_id, attachment_id, size, rel_path, "
                            "fetched_at, last_access) VALUES ('a@example.com', 'm0', '1', 4, '../keep.txt', 0, 0)")
                        .has_value());
    }
    // The limit of 4 is passed by 4 + 5 = 9 bytes. Dropping the planted row leaves 5, still too
    // many, so m1 goes too. The file outside must outlive the eviction of its row.
    cache("m1", att("1", ""), "12345", 1, 4);  // evicts both rows
    EXPECT_TRUE(cached_ids().empty());
    EXPECT_EQ(read_file(outside), "keep");
}

TEST_F(AttachmentCache, UncachedInboxAttachmentsNewestFirstUpToTheLimit) {
    // The message "new" has six attachments, of which one has no id and one will be cached,
    // leaving 1, 3, 4 and 5. "archived" is the newest message but lies outside the inbox, so
    // nothing of it may appear.
    upsert_with_attachments(
        "t1", {{"old", 100}, {"new", 200}},
        {{att("9", "old.txt")},
         {att("1", "a"), att("", "no-id"), att("2", "b"), att("3", "c"), att("4", "d"), att("5", "e")}});
    upsert_with_attachments("t2", {{"archived", 300}}, {{att("1", "z")}}, {"SENT"});
    cache("new", att("2", "b"), "b", 1);

    // Attachments that are skipped don't use up the limit: asking for three gives 1, 3 and 4, not
    // just the usable ones among the first three.
    auto three = run(store_->attachments_to_cache(kAcct, 3));
    ASSERT_TRUE(three.has_value()) << three.error().display();
    std::vector<std::string> got;
    for (const auto& [m, a] : *three) got.push_back(m.str() + "/" + a.id);
    EXPECT_EQ(got, (std::vector<std::string>{"new/1", "new/3", "new/4"}));

    auto all = run(store_->attachments_to_cache(kAcct, 100));
    ASSERT_TRUE(all.has_value());
    // Four from "new" and one from "old", which comes last because it is older.
    EXPECT_EQ(all->size(), 5u);
    EXPECT_EQ(all->back().first.str(), "old");
    EXPECT_EQ(all->back().second.filename, "old.txt");
}

// Goes through the ways of having nothing to fetch: no messages, a message without attachments,
// and one whose only attachment is cached. A list that can't be parsed counts as empty and isn't
// an error.
TEST_F(AttachmentCache, HasUncachedIsFalseWithNothingToFetch) {
    auto has = [&] {
        auto r = run(store_->has_uncached_attachments(kAcct));
        EXPECT_TRUE(r.has_value());
        return r && *r;
    };
    EXPECT_FALSE(has());
    upsert_with_attachments("t1", {{"m1", 100}}, {{}});
    EXPECT_FALSE(has());
    upsert_with_attachments("t2", {{"m2", 100}}, {{att("1", "a")}});
    EXPECT_TRUE(has());
    cache("m2", att("1", "a"), "a", 1);
    EXPECT_FALSE(has());
    {
        auto c = conn();
        ASSERT_TRUE(c->exec("UPDATE messages SET attachments_json = '[{not json' WHERE id = 'm1'").has_value());
    }
    EXPECT_FALSE(has());
}

// Both accounts cache the same message and attachment ids, so only the account tells their entries
// apart. Deleting for an account that never cached anything succeeds.
TEST_F(AttachmentCache, DeletingAnAccountsCacheRemovesOnlyItsDirectory) {
    cache("m1", att("1", ""), "a", 1);
    {
        auto c = conn();
        ASSERT_TRUE(attachments::store(*c, dir(), AccountId("b@example.com"), MessageId("m1"), att("1", ""), "b", 1)
                        .has_value());
        ASSERT_TRUE(attachments::delete_for_account(*c, dir(), kAcct).has_value());
        ASSERT_TRUE(attachments::delete_for_account(*c, dir(), AccountId("never@example.com")).has_value());
        // An id that names no directory of its own leaves the cache alone.
        ASSERT_TRUE(attachments::delete_for_account(*c, dir(), AccountId("")).has_value());
    }
    EXPECT_FALSE(fs::exists(dir() / "a@example%2Ecom"));
    EXPECT_TRUE(fs::exists(dir() / "b@example%2Ecom"));
    // One entry is left of two, so the deletion took the account's row along with its directory.
    EXPECT_EQ(cached_ids(), std::vector<std::string>{"m1/1"});
}

TEST(AttachmentPaths, DifferentIdsNeverShareADirectoryAndLongNamesStayLegal) {
    const std::string long_a = std::string(300, 'x') + "a";
    const std::string long_b = std::string(300, 'x') + "b";
    // "john.doe" and "john%2Edoe" stay apart because the percent sign is encoded too, giving
    // "john%2Edoe" and "john%252Edoe". The two long ids differ only in their 301st character, so
    // cutting them to length would not be enough to tell them apart.
    const std::vector<std::string> ids = {"john.doe@example.com", "john_doe@example.com", "john%2Edoe@example.com",
                                          "john%2Edoe@example%2Ecom", long_a, long_b};
    std::set<std::string> seen;
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        std::string c = attachments::path_component(id);
        EXPECT_LE(c.size(), 120u);
        // insert() reports false for a name already in the set, which is how a collision shows.
        EXPECT_TRUE(seen.insert(c).second) << c;
    }
    // A long extension is cut, so the file name stays under the system's limit.
    auto ext = attachments::extension("invoice." + std::string(300, 'p'));
    ASSERT_TRUE(ext);
    EXPECT_EQ(*ext, std::string(32, 'p'));
    // Cut between whole characters only.
    ext = attachments::extension("a." + std::string(31, 'p') + "\xc3\xa9");
    ASSERT_TRUE(ext);
    // 31 letters and a two-byte character make 33 bytes. A cut at 32 would split that character,
    // so it is dropped whole and 31 bytes remain.
    EXPECT_EQ(*ext, std::string(31, 'p'));
}

// Message, attachment and file name are the same for both accounts, so the account directory alone
// keeps the files apart. If the two ids shared one, the second write would replace the first and
// the deletion would take both.
TEST_F(AttachmentCache, AccountsWhoseIdsDifferOnlyInAFullStopKeepTheirOwnFiles) {
    const AccountId dotted("john.doe@example.com"), underscored("john_doe@example.com");
    {
        auto c = conn();
        ASSERT_TRUE(attachments::store(*c, dir(), dotted, MessageId("m1"), att("1", "a.txt"), "dotted", 1));
        ASSERT_TRUE(attachments::store(*c, dir(), underscored, MessageId("m1"), att("1", "a.txt"), "underscored", 1));
        ASSERT_TRUE(attachments::delete_for_account(*c, dir(), dotted));
    }
    auto left = run(store_->attachment_path(underscored, MessageId("m1"), "1", kNow));
    // The outer check is for an error, the inner one for an attachment that isn't cached.
    ASSERT_TRUE(left.has_value() && *left);
    EXPECT_EQ(read_file(**left), "underscored");
}

// Writes a file straight into the cache directory, as an earlier version or a killed
// writer left it.
void plant(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(AttachmentCache, OpeningMovesFilesOfTheEarlierDirectoryNamingToTheirOwn) {
    const std::string h = attachments::file_stem("1");
    // Both accounts' files sit in the one directory the earlier naming gave them.
    plant(dir() / "john_doe@example_com" / "m1" / (h + ".txt"), "dotted");
    plant(dir() / "john_doe@example_com" / "m2" / h, "underscored");
    {
        auto c = conn();
        // The sizes 6 and 11 match the planted texts, because a lookup drops a row whose file has
        // another length.
        ASSERT_TRUE(c->exec("INSERT INTO attachment_cache (account_id, message_id, attachment_id, filename, size, "
                            "rel_path, fetched_at, last_access) VALUES "
                            "('john.doe@example.com', 'm1', '1', 'a.txt', 6, 'john_doe@example_com/m1/" +
                            h + ".txt', 0, 0), ('john_doe@example.com', 'm2', '1', '', 11, "
                                "'john_doe@example_com/m2/" +
                            h + "', 0, 0)"));
    }
    // The old store is closed before the file is opened again, since opening is the step that
    // moves the files and updates their rows.
    store_.reset();
    auto reopened = store::Store::open(db_path());
    ASSERT_TRUE(reopened.has_value()) << reopened.error().display();
    store_ = std::move(*reopened);

    auto dotted = lookup_in(AccountId("john.doe@example.com"), "m1");
    ASSERT_TRUE(dotted);
    EXPECT_EQ(*dotted, dir() / "john%2Edoe@example%2Ecom" / "m1" / (h + ".txt"));
    EXPECT_EQ(read_file(*dotted), "dotted");
    {
        // Once moved, the first account's files can be deleted without touching those that used to
        // lie beside them.
        auto c = conn();
        ASSERT_TRUE(attachments::delete_for_account(*c, dir(), AccountId("john.doe@example.com")));
    }
    auto underscored = lookup_in(AccountId("john_doe@example.com"), "m2");
    ASSERT_TRUE(underscored);
    EXPECT_EQ(read_file(*underscored), "underscored");
}

// Opening removes files without a row, temporary files whose writer has ended, directories of
// accounts without rows, and links. The file with a row stays, and so does a temporary file whose
// name carries the id of a running process, as that write may still be going on.
TEST_F(AttachmentCache, OpeningSweepsWhatKilledWritesLeftBehind) {
    cache("m1", att("1", "a.txt"), "kept", 1);
    const fs::path m1 = dir() / "a@example%2Ecom" / "m1";
    // A process that is gone for sure: a child that has been waited for.
    pid_t gone = ::fork();
    // _exit ends the child at once, without running the test program's exit handlers or flushing
    // its copied output buffers a second time.
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    // Until it is waited for, an ended child still holds its process id and would look alive.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    plant(m1 / "0123456789abcdef.pdf", "no row");
    plant(m1 / fmt::format(".0123456789abcdef.{}-0.tmp", gone), "half");
    // This test's own process id stands for a writer that is still running.
    plant(m1 / fmt::format(".0123456789abcdef.{}-1.tmp", ::getpid()), "in flight");
    plant(dir() / "b@example%2Ecom" / "m9" / "fedcba9876543210", "whole account without rows");
    fs::create_symlink("/etc/passwd", m1 / "link");

    store_.reset();
    auto reopened = store::Store::open(db_path());
    ASSERT_TRUE(reopened.has_value()) << reopened.error().display();
    store_ = std::move(*reopened);

    std::set<std::string> left;
    // Directories are listed as well as files, so an emptied directory that stayed behind would
    // also fail the comparison.
    for (const auto& e : fs::recursive_directory_iterator(dir())) left.insert(fs::relative(e.path(), dir()).string());
    EXPECT_EQ(left, (std::set<std::string>{"a@example%2Ecom", "a@example%2Ecom/m1",
                                           "a@example%2Ecom/m1/" + attachments::file_stem("1") + ".txt",
                                           fmt::format("a@example%2Ecom/m1/.0123456789abcdef.{}-1.tmp", ::getpid())}));
    auto p = lookup("m1", "1");
    ASSERT_TRUE(p);
    EXPECT_EQ(read_file(*p), "kept");
}

// Two links are planted: one in place of a message directory, which makes the write fail, and one
// in place of the file, which is replaced. The directory they lead to must stay empty in both
// cases.
TEST_F(AttachmentCache, ALinkPlantedInTheCacheIsNeverFollowed) {
    test_support::TempDir outside;
    fs::create_directories(dir() / "a@example%2Ecom");
    fs::create_symlink(outside.path(), dir() / "a@example%2Ecom" / "m1");
    const std::string h = attachments::file_stem("1");
    {
        auto c = conn();
        auto r = attachments::store(*c, dir(), kAcct, MessageId("m1"), att("1", "a.txt"), "bytes", 1);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), core::AppError::Kind::Io);
        // A link in place of the file itself is replaced, not written through.
        fs::create_directories(dir() / "a@example%2Ecom" / "m3");
        // The target doesn't exist yet, so writing through the link would create it and the check
        // for an empty directory would catch that.
        fs::create_symlink(outside.path() / "file.txt", dir() / "a@example%2Ecom" / "m3" / (h + ".txt"));
        ASSERT_TRUE(attachments::store(*c, dir(), kAcct, MessageId("m3"), att("1", "a.txt"), "bytes", 1));
    }
    EXPECT_TRUE(fs::is_empty(outside.path()));
    // The refused write must not leave a row behind for a file that was never stored.
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM attachment_cache WHERE message_id = 'm1'"), 0);
    EXPECT_FALSE(fs::is_symlink(dir() / "a@example%2Ecom" / "m3" / (h + ".txt")));
    // Every directory the cache makes is owner-only.
    struct stat st {};
    ASSERT_EQ(::stat((dir() / "a@example%2Ecom" / "m3").c_str(), &st), 0);
    ASSERT_EQ(::stat((dir() / "a@example%2Ecom").c_str(), &st), 0);
    // The test made the two directories above itself; m4 is made by the cache, so its mode is the
    // one compared with 0700.
    cache("m4", att("1", ""), "x", 1);
    ASSERT_EQ(::stat((dir() / "a@example%2Ecom" / "m4").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Without a directory, caching reports success but stores neither file nor row, so callers need no
// special case and a later lookup is an ordinary miss.
TEST(AttachmentCacheInMemory, KeepsNothingOnDisk) {
    auto s = store::Store::open_in_memory();
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(run(s->cache_attachment(kAcct, MessageId("m1"), att("1", "a.txt"), "abc", kNow)).has_value());
    auto p = run(s->attachment_path(kAcct, MessageId("m1"), "1", kNow));
    ASSERT_TRUE(p.has_value());
    EXPECT_FALSE(*p);
    auto c = s->pool()->get();
    EXPECT_EQ(query_int(**c, "SELECT COUNT(*) FROM attachment_cache"), 0);
}

}  // namespace
