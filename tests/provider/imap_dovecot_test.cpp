// The session and the parser against a stock Dovecot started by the test on a loopback
// port: its real SELECT (CONDSTORE), UID SEARCH, FETCH BODYSTRUCTURE and BODY.PEEK
// answers for every message of the corpus, compared with what GMime makes of the same
// files. Dovecot has none of the mail service's X- attributes; the UID stands in for
// the message id.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmime/gmime.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/runtime.h"
#include "provider/gmail/imap.h"
#include "provider/gmail/parse.h"
#include "support/imap_server.h"
#include "support/temp_dir.h"

// POSIX leaves it to the program to declare this variable; it is handed to posix_spawn so that
// Dovecot inherits the test's environment.
extern char** environ;

using namespace provider::gmail;
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace rt = platform::runtime;

namespace {

// The name serves as the login, as the key in the passwd file and as a directory under home, so
// the three have to stay the same string.
const std::string kUser = "me@example.com";
// Dovecot knows this token as a plain password; a login with it succeeds because the constructor
// writes the same string into the passwd file.
const std::string kToken = "ya29.dovecot-token";

// Gives the first path that exists and may be executed, or an empty string, which makes the
// fixture skip its tests.
std::string dovecot_binary() {
    for (const char* p : {"/usr/sbin/dovecot", "/usr/local/sbin/dovecot"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

// The address is bound with port 0, so the kernel picks an unused port; getsockname then reads
// back which one it was. The result is in host byte order, as the configuration file and Settings
// need it.
std::uint16_t free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    // Dovecot has to bind the same port itself, so the probing socket can't stay open.
    close(s);
    return ntohs(a.sin_port);
}

// A refused connection means that nothing listens yet. Success shows only that TCP is accepted; no
// TLS or IMAP is spoken here.
bool port_open(std::uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as an empty
// string, not as an error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Mail on the wire has CRLF line ends; the corpus is kept with LF.
std::string with_crlf(const std::string& s) {
    // "a\nb" becomes "a\r\nb". The input must have bare LF ends, because a CR that is already
    // there would be doubled.
    std::string out;
    for (char c : s) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

struct CorpusFile {
    const char* name;
    const char* maildir_flags;  // after ":2,"
};

// The order matters: the position gives each maildir file its number, and the test pairs the i-th
// fetched row with the i-th entry. Changing flags or adding files also changes the counts expected
// by the UNSEEN and SUBJECT searches.
const CorpusFile kCorpus[] = {
    {"01-plain.eml", "S"},  {"02-alternative.eml", ""}, {"03-mixed.eml", "FS"},    {"04-forward.eml", "S"},
    {"05-invite.eml", "S"}, {"06-latin1.eml", "S"},     {"07-html-only.eml", "F"},
};

// A Dovecot of its own: configuration, TLS certificate, user database and maildir in a
// temporary directory; master in the foreground as a child process.
class Dovecot {
public:
    // Works in a fixed order: choose the accounts, write the passwd and configuration files, fill
    // the maildir, start the master, then poll the port. When the constructor returns, the server
    // accepts connections and its mailbox is complete.
    Dovecot() {
        root_ = dir_.path();
        port_ = free_port();
        uid_t uid = geteuid();
        gid_t gid = getegid();
        std::string login_user, internal_user;
        if (uid == 0) {
            // Mail processes never run as root: the maildir belongs to Dovecot's own user.
            passwd* pw = getpwnam("dovecot");
            if (!pw) throw std::runtime_error("no dovecot user");
            // The ids are copied out at once because the next getpwnam call may overwrite the
            // record that pw points to.
            uid = pw->pw_uid;
            gid = pw->pw_gid;
            login_user = getpwnam("dovenull") ? "dovenull" : "dovecot";
            internal_user = "dovecot";
        } else {
            // Without root Dovecot can't switch users, so the login, internal and mail processes
            // all use the caller's account. An id with no passwd entry is written as a number.
            passwd* pw = getpwuid(uid);
            login_user = internal_user = pw ? pw->pw_name : std::to_string(uid);
        }
        // When started as root, the login and mail processes run under other accounts and must be
        // able to pass through this directory to reach their files.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        maildir_ = root_ / "home" / kUser / "Maildir";
        const auto& pki = imap_test::TestPki::get();
        fs::create_directories(root_ / "run");
        fs::create_directories(root_ / "state");
        // The temporary stream is closed at the end of the statement, so the entry is on disk
        // before Dovecot starts.
        std::ofstream(root_ / "passwd") << kUser << ":{PLAIN}" << kToken << "\n";
        std::ofstream conf(root_ / "dovecot.conf");
        // Port 0 turns off the unencrypted listener, leaving imaps on port_. The empty chroot
        // settings let the services start without root. A first_valid_uid of 0 admits the low ids
        // of system accounts, and with no failure delay the wrong-token test gets its answer
        // quickly. LAYOUT=fs stores folders as nested directories, which fill_maildir relies on
        // for its paths.
        conf << "base_dir = " << (root_ / "run").string() << "\n"
             << "state_dir = " << (root_ / "state").string() << "\n"
             << "log_path = " << (root_ / "dovecot.log").string() << "\n"
             << "protocols = imap\nlisten = 127.0.0.1\n"
             << "ssl = required\nssl_min_protocol = TLSv1.2\n"
             << "ssl_cert = <" << pki.cert_file << "\nssl_key = <" << pki.key_file << "\n"
             << "auth_mechanisms = plain xoauth2\n"
             << "default_login_user = " << login_user << "\ndefault_internal_user = " << internal_user << "\n"
             << "first_valid_uid = 0\nauth_failure_delay = 0\nlogin_trusted_networks = 127.0.0.0/8\n"
             << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
             << (root_ / "passwd").string() << "\n}\n"
             << "userdb {\n  driver = static\n  args = uid=" << uid << " gid=" << gid
             << " home=" << (root_ / "home").string() << "/%u\n}\n"
             << "mail_location = maildir:~/Maildir:LAYOUT=fs\n"
             << "namespace inbox {\n  inbox = yes\n  separator = /\n}\n"
             << "service imap-login {\n  chroot =\n  inet_listener imap {\n    port = 0\n  }\n"
             << "  inet_listener imaps {\n    port = " << port_ << "\n    ssl = yes\n  }\n}\n"
             << "service anvil {\n  chroot =\n}\n";
        // Flushes the text to disk; the child process reads the file by name.
        conf.close();
        fill_maildir(uid, gid);

        std::string bin = dovecot_binary();
        std::string cfg = (root_ / "dovecot.conf").string();
        // posix_spawn wants writable char pointers ending in a null, and bin and cfg own the
        // strings behind them, so both must live until the call returns. With -F the master stays
        // in the foreground, so pid_ remains the process to watch and stop.
        std::vector<char*> argv = {bin.data(), const_cast<char*>("-F"), const_cast<char*>("-c"), cfg.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child's output is discarded to keep the test output readable; Dovecot's messages go
        // to the log_path file, which log() reads.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // posix_spawn returns the error number instead of setting errno, so rc is the value to
        // test.
        if (rc != 0) throw std::runtime_error("cannot start dovecot");
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!port_open(port_)) {
            int status = 0;
            // With WNOHANG the call returns 0 while the child runs and its pid once it has ended.
            // A rejected configuration is thus reported at once, with the log, instead of after
            // the full 20 seconds.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("dovecot exited: " + read_file(root_ / "dovecot.log"));
            }
            if (std::chrono::steady_clock::now() > until) throw std::runtime_error("dovecot did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Asks the master to stop and gives it 10 seconds before killing it. waitpid also reaps the
    // child, so no zombie is left. The member dir_ is destroyed after this body, when the process
    // using the directory has ended.
    ~Dovecot() {
        // Must come before kill, which treats 0 and negative numbers as groups of processes and
        // not as one child.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The CA file comes from the same TestPki as the server's certificate and key, which lets the
    // client verify the TLS connection.
    provider::Settings settings() const {
        provider::Settings s;
        s.imap_host = "localhost";
        s.imap_port = port_;
        s.ca_file = imap_test::TestPki::get().ca_file;
        s.connect_timeout = std::chrono::seconds(10);
        s.command_timeout = std::chrono::seconds(10);
        return s;
    }

    std::string log() const { return read_file(root_ / "dovecot.log"); }

private:
    void fill_maildir(uid_t uid, gid_t gid) {
        // With LAYOUT=fs and "/" as separator, this directory is the mailbox "[Gmail]/All Mail".
        // The cur, new and tmp directories directly under maildir_ belong to INBOX, which stays
        // empty.
        fs::path folder = maildir_ / "[Gmail]" / "All Mail";
        for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(folder / sub);
        fs::create_directories(maildir_ / "cur");
        fs::create_directories(maildir_ / "new");
        fs::create_directories(maildir_ / "tmp");
        int n = 0;
        for (auto& f : kCorpus) {
            std::string bytes = with_crlf(read_file(fs::path(TERNIK_SOURCE_DIR) / "tests/provider/corpus" / f.name));
            // The first file becomes "1700000000.M0P1.ternik:2,S". The rising number keeps the
            // names unique and in corpus order, and the letters after ":2," are the flags that
            // Dovecot reports.
            fs::path file =
                folder / "cur" /
                (std::to_string(1700000000 + n) + ".M" + std::to_string(n) + "P1.ternik:2," + f.maildir_flags);
            // The stream is a temporary and closes here. The write is therefore finished before
            // utime sets the modification time, which a later write would replace.
            std::ofstream(file, std::ios::binary) << bytes;
            // The arrival time (INTERNALDATE) is the file's modification time: the Date header's.
            auto* msg = parse_with_gmime(bytes);
            GDateTime* date = g_mime_message_get_date(msg);
            // The date belongs to the message, so it is converted to seconds before the message is
            // released. A message without a date gets 0.
            time_t t = date ? time_t(g_date_time_to_unix(date)) : 0;
            g_object_unref(msg);
            utimbuf times{t, t};
            utime(file.c_str(), &times);
            ++n;
        }
        for (auto& p : fs::recursive_directory_iterator(root_ / "home")) {
            if (chown(p.path().c_str(), uid, gid) != 0) throw std::runtime_error("chown");
        }
        // The recursive iterator yields what lies below home but not home itself, so that
        // directory needs its own call.
        if (chown((root_ / "home").c_str(), uid, gid) != 0) throw std::runtime_error("chown");
    }

public:
    // The caller owns the returned message and releases it with g_object_unref. The parser and
    // stream references are dropped here, as the message holds on to what it still needs.
    static GMimeMessage* parse_with_gmime(const std::string& bytes) {
        g_mime_init();
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
        g_object_unref(parser);
        g_object_unref(stream);
        return msg;
    }

private:
    test_support::TempDir dir_;
    fs::path root_;
    fs::path maildir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// What GMime makes of one leaf, numbered as IMAP numbers sections.
struct GLeaf {
    std::string section;
    // Borrowed from the message, so it must not be used after the message is released.
    GMimeObject* object;
};

// Walks the tree depth first and numbers children from 1. A mixed message holding an alternative
// of plain and HTML, then a PDF, gives 1.1, 1.2 and 2; the multiparts themselves produce no entry.
// An attached message is not a multipart, so it counts as one leaf.
void gmime_leaves(GMimeObject* o, const std::string& prefix, bool root, std::vector<GLeaf>& out) {
    if (GMIME_IS_MULTIPART(o)) {
        int n = g_mime_multipart_get_count(GMIME_MULTIPART(o));
        for (int i = 0; i < n; ++i) {
            std::string path = prefix.empty() ? std::to_string(i + 1) : prefix + "." + std::to_string(i + 1);
            gmime_leaves(g_mime_multipart_get_part(GMIME_MULTIPART(o), i), path, false, out);
        }
        return;
    }
    // A message without multiparts still has a section in IMAP, and its number is "1". Below a
    // multipart the prefix is never empty.
    out.push_back({root && prefix.empty() ? std::string("1") : prefix, o});
}

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char holding a non-ASCII byte can
    // be; hence the cast.
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// GMime may give null or an empty string for a missing value; both become nullopt, so they compare
// equal to an unset field.
std::optional<std::string> opt(const char* s) { return s && *s ? std::optional<std::string>(s) : std::nullopt; }

std::vector<core::types::Address> gmime_addresses(InternetAddressList* list) {
    std::vector<core::types::Address> out;
    for (int i = 0; list && i < internet_address_list_length(list); ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        // Address groups have no mailbox address of their own and are left out. A null list gives
        // an empty result through the loop condition.
        if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
        out.push_back(
            {opt(internet_address_get_name(a)), internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))});
    }
    return out;
}

void expect_addresses(const std::vector<core::types::Address>& got, const std::vector<core::types::Address>& want) {
    // Stops this helper on different lengths, so the loop can't index past the end of want. The
    // calling test continues.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].email, want[i].email);
    }
}

// Writing the data wrapper undoes the transfer encoding, such as base64, but converts no charset.
// The byte array belongs to the stream, so it is copied before the unref; the explicit length
// keeps zero bytes.
std::string decoded_content(GMimePart* part) {
    GMimeStream* mem = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(part), mem);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    std::string out(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(mem);
    return out;
}

using imap_test::run;

// Starting Dovecot is slow, so one server is shared by the whole suite. If the binary is absent,
// server_ stays null and SetUp skips each test before its body can use the pointer.
class DovecotTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (dovecot_binary().empty()) return;
        server_ = new Dovecot();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "dovecot is not installed";
    }
    // The tests share this server's mailbox, so none may change it: a \Seen flag set by one would
    // alter the UNSEEN count in another. This is why bodies are fetched with BODY.PEEK.
    static Dovecot* server_;
};
Dovecot* DovecotTest::server_ = nullptr;

}  // namespace

TEST_F(DovecotTest, EveryCorpusMessageReadsAsGMimeReadsTheFile) {
    auto conn = run(imap::ImapConn::connect(server_->settings(), kUser, kToken));
    ASSERT_TRUE(conn.has_value()) << conn.error().display() << "\n" << server_->log();
    auto& c = **conn;

    auto st = run(c.select_all_mail());
    ASSERT_TRUE(st.has_value()) << st.error().display();
    EXPECT_EQ(st->exists, std::size(kCorpus));
    EXPECT_TRUE(st->uid_validity.has_value());
    EXPECT_TRUE(st->highest_modseq.has_value());  // CONDSTORE is on
    // UIDs in a fresh mailbox start at 1 without gaps, so seven messages make the next UID 8.
    EXPECT_EQ(st->uid_next, std::size(kCorpus) + 1);

    auto uids = run(c.uid_search("ALL"));
    ASSERT_TRUE(uids.has_value()) << uids.error().display();
    ASSERT_EQ(uids->size(), std::size(kCorpus));
    auto rows =
        run(c.uid_fetch(imap::SequenceSet::of(*uids), "UID FLAGS INTERNALDATE BODYSTRUCTURE BODY.PEEK[HEADER]"));
    ASSERT_TRUE(rows.has_value()) << rows.error().display();
    ASSERT_EQ(rows->size(), std::size(kCorpus));

    std::size_t i = 0;
    for (auto& row : *rows) {
        // Pairs by position, which holds only if the rows arrive in UID order and the UIDs follow
        // the order of the maildir file names.
        const auto& file = kCorpus[i++];
        SCOPED_TRACE(file.name);
        std::string bytes = with_crlf(read_file(fs::path(TERNIK_SOURCE_DIR) / "tests/provider/corpus" / file.name));
        GMimeMessage* g = Dovecot::parse_with_gmime(bytes);
        ASSERT_NE(g, nullptr);

        ASSERT_TRUE(row.uid.has_value());
        row.message_id = *row.uid;
        auto m = parse::message_from_row(row);
        ASSERT_TRUE(m.has_value()) << m.error().display();

        // Headers.
        EXPECT_EQ(m->subject, g_mime_message_get_subject(g));
        auto from = gmime_addresses(g_mime_message_get_from(g));
        ASSERT_EQ(from.size(), 1u);
        EXPECT_EQ(m->from.name, from[0].name);
        EXPECT_EQ(m->from.email, from[0].email);
        expect_addresses(m->to, gmime_addresses(g_mime_message_get_addresses(g, GMIME_ADDRESS_TYPE_TO)));
        expect_addresses(m->cc, gmime_addresses(g_mime_message_get_addresses(g, GMIME_ADDRESS_TYPE_CC)));
        // GMime returns the id without its angle brackets, while the parser keeps them.
        EXPECT_EQ(m->rfc822_message_id, "<" + std::string(g_mime_message_get_message_id(g)) + ">");
        EXPECT_EQ(m->date, g_date_time_to_unix(g_mime_message_get_date(g)));

        // Flags from the maildir file name.
        std::string flags = file.maildir_flags;
        // S means seen and F flagged: "FS" gives a read, starred message, and an empty string an
        // unread one without a star.
        EXPECT_EQ(m->unread, flags.find('S') == std::string::npos);
        EXPECT_EQ(m->starred, flags.find('F') != std::string::npos);

        // The structure, leaf by leaf.
        std::vector<GLeaf> leaves;
        gmime_leaves(g_mime_message_get_mime_part(g), "", true, leaves);
        ASSERT_TRUE(row.parts.has_value());
        // Must stop the test on a mismatch, because the loop below indexes both lists with the
        // same k.
        ASSERT_EQ(row.parts->size(), leaves.size());
        std::vector<core::types::Attachment> want_attachments;
        for (std::size_t k = 0; k < leaves.size(); ++k) {
            const auto& part = (*row.parts)[k];
            GMimeObject* o = leaves[k].object;
            SCOPED_TRACE(leaves[k].section);
            GMimeContentType* ct = g_mime_object_get_content_type(o);
            EXPECT_EQ(part.section, leaves[k].section);
            EXPECT_EQ(part.media_type, lower(g_mime_content_type_get_media_type(ct)));
            EXPECT_EQ(part.subtype, lower(g_mime_content_type_get_media_subtype(ct)));
            EXPECT_EQ(part.charset, opt(g_mime_content_type_get_parameter(ct, "charset")));
            std::optional<std::string> filename;
            if (GMIME_IS_PART(o)) {
                filename = opt(g_mime_part_get_filename(GMIME_PART(o)));
                // GMime reports DEFAULT when the part has no Content-Transfer-Encoding header; the
                // server states the standard's default, 7bit, in that case.
                EXPECT_EQ(lower(part.encoding),
                          g_mime_part_get_content_encoding(GMIME_PART(o)) == GMIME_CONTENT_ENCODING_DEFAULT
                              ? "7bit"
                              : g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(GMIME_PART(o))));
            }
            bool calendar = part.media_type == "text" && part.subtype == "calendar";
            if (!filename && calendar) filename = "invite.ics";
            EXPECT_EQ(part.filename, filename);
            const char* disposition = g_mime_object_get_disposition(o);
            // A text part without a name or an attachment disposition is body text. An inline
            // image still counts as an attachment because it isn't text, and so does text/html
            // with a file name.
            bool attachment = (disposition && lower(disposition) == "attachment") || filename || calendar ||
                              part.media_type != "text";
            EXPECT_EQ(part.is_attachment, attachment);
            // The section doubles as the attachment id. A nameless PNG in section 2 is expected as
            // "part-2" with type image/png. The size is taken from the fetched part itself, so it
            // isn't compared later.
            if (attachment)
                want_attachments.push_back(core::types::Attachment{part.section,
                                                                   filename.value_or("part-" + part.section),
                                                                   part.media_type + "/" + part.subtype, part.size});

            // The part's bytes as BODY.PEEK[section] returns them, decoded.
            ASSERT_TRUE(imap::is_section_path(part.section));
            auto fetched = run(c.uid_fetch(imap::SequenceSet::of({*row.uid}), "BODY.PEEK[" + part.section + "]"));
            ASSERT_TRUE(fetched.has_value()) << fetched.error().display();
            ASSERT_EQ(fetched->size(), 1u);
            ASSERT_TRUE((*fetched)[0].body.has_value());
            const std::string& raw = *(*fetched)[0].body;
            // Body text is compared after charset conversion, attachments only after transfer
            // decoding. A leaf that is an attached message is not a GMimePart, so neither branch
            // compares its bytes.
            if (GMIME_IS_TEXT_PART(o) && !attachment) {
                char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(o));
                auto ours = parse::decode_text_part(part, raw);
                ASSERT_TRUE(ours.has_value());
                EXPECT_EQ(*ours, std::string(text));
                // GMime allocates this string for the caller, unlike the borrowed strings above.
                g_free(text);
            } else if (GMIME_IS_PART(o)) {
                EXPECT_EQ(parse::decode_attachment(part.encoding, raw), decoded_content(GMIME_PART(o)));
            }
        }
        ASSERT_EQ(m->attachments.size(), want_attachments.size());
        for (std::size_t k = 0; k < want_attachments.size(); ++k) {
            EXPECT_EQ(m->attachments[k].id, want_attachments[k].id);
            EXPECT_EQ(m->attachments[k].filename, want_attachments[k].filename);
            EXPECT_EQ(m->attachments[k].mime_type, want_attachments[k].mime_type);
        }
        // Ends the life of the objects in leaves too, so it comes after the last comparison.
        g_object_unref(g);
    }
}

TEST_F(DovecotTest, ListAndSearchOnTheRealServer) {
    auto conn = run(imap::ImapConn::connect(server_->settings(), kUser, kToken));
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    auto names = run((*conn)->list_mailboxes());
    ASSERT_TRUE(names.has_value()) << names.error().display();
    // The name appears with "/" because the configuration sets that separator; INBOX comes from
    // the top of the maildir.
    EXPECT_NE(std::find(names->begin(), names->end(), "[Gmail]/All Mail"), names->end());
    EXPECT_NE(std::find(names->begin(), names->end(), "INBOX"), names->end());

    ASSERT_TRUE(run((*conn)->select_all_mail()).has_value());
    auto unseen = run((*conn)->uid_search("UNSEEN"));
    ASSERT_TRUE(unseen.has_value());
    EXPECT_EQ(unseen->size(), 2u);  // 02 and 07 have no S flag
    auto subject = run((*conn)->uid_search("SUBJECT \"Quarterly\""));
    ASSERT_TRUE(subject.has_value());
    EXPECT_EQ(subject->size(), 2u);
    // Asks for messages whose mod-sequence is above 1. The whole corpus is expected back, and such
    // a reply must carry a MODSEQ for each row.
    auto changed =
        run((*conn)->run_uid_command(imap::UidCommand::fetch(imap::SequenceSet::from(1), "FLAGS", "CHANGEDSINCE 1")));
    ASSERT_TRUE(changed.has_value()) << changed.error().display();
    EXPECT_EQ(changed->fetches.size(), std::size(kCorpus));
    for (auto& r : changed->fetches) EXPECT_TRUE(r.modseq.has_value());
    // The server refuses the unknown key, but the connection itself still works, so the error is
    // Provider and not Network.
    auto bad = run((*conn)->uid_search("NOT-A-KEY"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), core::AppError::Kind::Provider);
}

// Last: Dovecot slows down later logins from an address after a failed one.
TEST_F(DovecotTest, AWrongTokenIsAnAuthError) {
    // The passwd file holds only kToken, so this login is refused after a normal TLS connection.
    // The error must be told apart from a network failure.
    auto conn = run(imap::ImapConn::connect(server_->settings(), kUser, "expired"));
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().kind(), core::AppError::Kind::Auth) << conn.error().display();
}
