/*
 * Checks how settings are read, layered and saved, and how older data directories are moved to the
 * present one. Most tests run in a fixture that points HOME at a fresh directory: they put files
 * under it, call the loading or saving function, and compare the returned values, error texts or
 * files on disk. The environment belongs to the whole process, so the fixture clears the variables
 * that the tests set, both before and after each test. The final test loads on a second thread
 * with a time limit and captures the log, because some of its inputs could block a reader for
 * good.
 */
#include "core/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <vector>

#include "core/log.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace core::config;

namespace {

// Creates the parent directories first, since an ofstream does not. An existing file is replaced,
// and binary mode keeps CR LF and odd bytes as given. The unnamed stream closes at the end of its
// statement, so the content is on disk before the next call looks for it.
void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// A missing file reads as an empty string, the same as an empty file. Tests that care about
// absence therefore ask fs::exists instead of comparing content.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Points HOME and the XDG directories at a fresh temporary directory for one test,
// and restores the process's test HOME afterwards.
class ConfigEnv : public ::testing::Test {
protected:
    // Variables inherited from the shell would break the tests in two ways: the XDG ones would
    // lead paths away from the temporary HOME, and the others would win over the values written to
    // config.toml.
    void SetUp() override {
        setenv("HOME", home_.path().c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        unsetenv("GOOGLE_CLIENT_ID");
        unsetenv("GOOGLE_CLIENT_SECRET");
        unsetenv("TERNIK_AI_MODEL_PATH");
    }
    // home_ is destroyed after this runs, so HOME must stop pointing into it before a later test
    // starts. The XDG variables are not put back; they stay unset.
    void TearDown() override {
        setenv("HOME", test_support::test_home().c_str(), 1);
        unsetenv("GOOGLE_CLIENT_ID");
        unsetenv("GOOGLE_CLIENT_SECRET");
        unsetenv("TERNIK_AI_MODEL_PATH");
    }

    // These paths spell out the XDG defaults below HOME. They hold only while XDG_CONFIG_HOME and
    // XDG_DATA_HOME are unset, which SetUp sees to.
    fs::path config_dir() const { return home_.path() / ".config" / "ternik"; }
    fs::path data_dir() const { return home_.path() / ".local" / "share" / "ternik"; }
    // A legacy directory is a sibling of data_dir(), told apart by the program name alone.
    fs::path legacy_dir(const char* app) const { return home_.path() / ".local" / "share" / app; }

    // GoogleTest builds a new fixture object for each test, so no files carry over from one test
    // to the next.
    test_support::TempDir home_;
};

}  // namespace

TEST(TomlMinimal, ReadsKeyValueLines) {
    struct Case {
        const char* name;
        std::string text;
        // nullopt means that the text never gave theme a non-empty value. An empty value counts as
        // not given, so it cannot erase an earlier one.
        std::optional<std::string> theme;
    };
    // The quotes decide how "#" is read. In theme = "a # b" # c the first hash lies inside the
    // quotes and stays, the second starts a comment, and the result is a # b. In a bare value a
    // hash needs white space before it, so c#sharp stays whole, while "theme = # none" leaves
    // nothing and the earlier light remains. Backslash escapes are decoded in double quotes but
    // not in single ones.
    const Case cases[] = {
        {"single quotes, no spaces", "theme='dark'", "dark"},
        {"double quotes, spaces", "theme = \"dark\"", "dark"},
        {"bare value", "theme = dark", "dark"},
        {"single inside double", "theme = \"'dark'\"", "dark"},
        {"double inside single keeps the doubles", "theme = '\"dark\"'", "\"dark\""},
        {"spaces inside quotes stay", "theme = \" dark \"", " dark "},
        {"comment after a bare value", "theme = dark # night mode", "dark"},
        {"comment after a quoted value", "theme = \"dark\"  # night mode", "dark"},
        {"comment after a literal value", "theme = 'dark'# night", "dark"},
        {"hash inside quotes stays", "theme = \"a # b\" # c", "a # b"},
        {"hash inside a bare word stays", "theme = c#sharp", "c#sharp"},
        {"only a comment keeps the earlier value", "theme = light\ntheme = # none", "light"},
        {"escaped backslash and quote", R"(theme = "C:\\dark \"x\"")", "C:\\dark \"x\""},
        {"escaped quote before the comment", R"(theme = "a\" # b" # c)", "a\" # b"},
        {"unicode and control escapes", R"(theme = "caf\u00e9\t\U0001F600")", "caf\u00e9\t\U0001F600"},
        {"unknown escape stays", R"(theme = "a\qb")", "a\\qb"},
        {"literal value takes no escapes", R"(theme = 'C:\dark')", "C:\\dark"},
        {"equals sign in the value", "theme = a=b=c", "a=b=c"},
        {"empty quotes keep the earlier value", "theme = light\ntheme = \"\"", "light"},
        {"empty value keeps the earlier value", "theme = light\ntheme =   ", "light"},
        {"last non-empty wins", "theme = a\ntheme = b\ntheme = c", "c"},
        {"key case matters", "Theme = dark", std::nullopt},
        {"section headers are ignored", "[ui]\ntheme = dark", "dark"},
        {"comment line", "# theme = dark", std::nullopt},
        {"indented comment line", "   # theme = dark", std::nullopt},
        {"line without equals", "theme dark", std::nullopt},
        {"CRLF", "x = 1\r\ntheme = dark\r\n", "dark"},
        {"last line without line feed", "x = 1\ntheme = dark", "dark"},
        {"unicode white space around", "\u00a0theme\u3000=\u2003dark\u00a0", "dark"},
        {"tabs", "\ttheme\t=\tdark\t", "dark"},
        {"empty key line", "= dark", std::nullopt},
        {"empty text", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure message. As EXPECT_EQ does not stop the test, one run
        // reports all the failing rows.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toml_minimal::parse(c.text).theme, c.theme);
    }
}

TEST(TomlMinimal, ReadsAllSixKeysAndIgnoresOthers) {
    // Mixes the three value styles with CR LF line ends, so a carriage return left on a value
    // would make a comparison fail.
    const auto f = toml_minimal::parse(
        "google_client_id = \"id\"\r\ngoogle_client_secret = 'sec'\r\nai_model_path = /m/x.gguf\r\n"
        "theme = dark\r\ntransparency = high\r\nai_model = qwen\r\nother = 1\r\n");
    EXPECT_EQ(f.google_client_id, "id");
    EXPECT_EQ(f.google_client_secret, "sec");
    EXPECT_EQ(f.ai_model_path, "/m/x.gguf");
    EXPECT_EQ(f.theme, "dark");
    EXPECT_EQ(f.transparency, "high");
    EXPECT_EQ(f.ai_model, "qwen");
}

// Three rounds take the layers away from the top: file alone, environment over file, then neither.
// Each round calls load() afresh, so the result must come from the present state of the
// environment and disk.
TEST_F(ConfigEnv, LoadLayersEnvironmentOverFileOverDefault) {
    write_file(config_dir() / "config.toml",
               "google_client_id = file-id\ngoogle_client_secret = file-secret\nai_model_path = /file/model.gguf\n"
               "ai_model = from-config\ntheme = ignored\n");
    {
        auto cfg = AppConfig::load();
        ASSERT_TRUE(cfg) << cfg.error().display();
        EXPECT_EQ(cfg->google_client_id, "file-id");
        EXPECT_EQ(cfg->google_client_secret, "file-secret");
        EXPECT_EQ(cfg->ai_model_path, fs::path("/file/model.gguf"));
        EXPECT_EQ(cfg->ai_model, std::nullopt);  // only preferences.toml sets it
        EXPECT_EQ(cfg->data_dir, data_dir());
        EXPECT_EQ(cfg->db_path, data_dir() / "ternik.db");
    }
    // The surrounding spaces are deliberate: a value from the environment is taken as it stands,
    // not trimmed the way a bare value in the file is.
    setenv("GOOGLE_CLIENT_ID", "  env-id  ", 1);
    setenv("GOOGLE_CLIENT_SECRET", "", 1);  // empty falls through to the file
    setenv("TERNIK_AI_MODEL_PATH", "/env/model.gguf", 1);
    {
        auto cfg = AppConfig::load();
        ASSERT_TRUE(cfg);
        EXPECT_EQ(cfg->google_client_id, "  env-id  ");
        EXPECT_EQ(cfg->google_client_secret, "file-secret");
        EXPECT_EQ(cfg->ai_model_path, fs::path("/env/model.gguf"));
    }
    // GOOGLE_CLIENT_SECRET is still set to an empty string here, so this round also shows that an
    // empty variable falls through to the default when there is no file either.
    fs::remove(config_dir() / "config.toml");
    unsetenv("GOOGLE_CLIENT_ID");
    unsetenv("TERNIK_AI_MODEL_PATH");
    {
        auto cfg = AppConfig::load();
        ASSERT_TRUE(cfg);
        const AppConfig defaults = AppConfig::default_config();
        EXPECT_EQ(cfg->google_client_id, defaults.google_client_id);
        EXPECT_EQ(cfg->google_client_secret, defaults.google_client_secret);
        EXPECT_EQ(cfg->ai_model_path, std::nullopt);
    }
    EXPECT_FALSE(fs::exists(data_dir())) << "load creates no directory";
}

// The byte 0xff cannot occur in UTF-8. It sits on the second line, yet the sound first line is
// dropped too: the file is refused as a whole, not line by line, and load() still succeeds with
// the defaults.
TEST_F(ConfigEnv, ConfigFileThatIsNotUtf8SetsNothing) {
    write_file(config_dir() / "config.toml", "google_client_id = file-id\nai_model_path = /m\xff\n");
    auto cfg = AppConfig::load();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->google_client_id, AppConfig::default_config().google_client_id);
    EXPECT_EQ(cfg->ai_model_path, std::nullopt);
}

TEST_F(ConfigEnv, PreferencesRoundTripAndExactBytes) {
    EXPECT_EQ(load_theme_key(), std::nullopt);
    // Without a model the ai_model line is left out altogether rather than written empty, as the
    // exact bytes below show.
    ASSERT_TRUE(save_preferences("dark", "high", std::nullopt));
    EXPECT_EQ(read_file(config_dir() / "preferences.toml"), "theme = \"dark\"\ntransparency = \"high\"\n");
    EXPECT_EQ(load_theme_key(), "dark");
    EXPECT_EQ(load_transparency_key(), "high");

    ASSERT_TRUE(save_preferences("light", "off", "qwen-1.5b"));
    EXPECT_EQ(read_file(config_dir() / "preferences.toml"),
              "theme = \"light\"\ntransparency = \"off\"\nai_model = \"qwen-1.5b\"\n");
    // The saved model comes back through load(), while theme and transparency have reader
    // functions of their own.
    auto cfg = AppConfig::load();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->ai_model, "qwen-1.5b");
    // A client line in preferences.toml has no effect.
    write_file(config_dir() / "preferences.toml", "google_client_id = pref-id\n");
    EXPECT_NE(AppConfig::load()->google_client_id, "pref-id");
}

TEST_F(ConfigEnv, PreferenceValuesWithQuotesAndControlsStayOnTheirLine) {
    // The literal is split after \x01 because a hex escape takes all the hex digits that follow
    // it; joined, "\x01f" would be the single byte 0x1f.
    const std::string odd =
        "a\"b\\c\nd\te\x01"
        "f\x7f";
    ASSERT_TRUE(save_preferences(odd, "high", std::nullopt));
    EXPECT_EQ(read_file(config_dir() / "preferences.toml"),
              "theme = \"a\\\"b\\\\c\\nd\\te\\u0001f\\u007F\"\ntransparency = \"high\"\n");
    EXPECT_EQ(load_theme_key(), odd);
}

TEST_F(ConfigEnv, SavePreferencesReportsWhatFailed) {
    // With a regular file at .config, the directory below it cannot be made, so saving fails at
    // its first step.
    write_file(home_.path() / ".config", "a file where the directory should be");
    auto r = save_preferences("dark", "high", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), core::AppError::Kind::Config);
    // rfind with position 0 tests for a prefix. The rest of the message is left open.
    EXPECT_EQ(r.error().message().rfind("could not create config dir: ", 0), 0u) << r.error().message();

    fs::remove(home_.path() / ".config");
    // This also creates the config directory, so the first step now passes and the failure moves
    // on to opening the file. The expected ending is the system's own text for EISDIR.
    fs::create_directories(config_dir() / "preferences.toml");  // a directory in the file's place
    r = save_preferences("dark", "high", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "could not write preferences: Is a directory");
}

// SetUp has already unset the XDG variables, so removing HOME leaves nothing to build a path from.
// Each function answers in its own way: load() and save_preferences() return errors,
// default_config() falls back to the current directory, and load_theme_key() reports no theme.
TEST_F(ConfigEnv, WithoutHomeThereAreNoDirectories) {
    unsetenv("HOME");
    auto cfg = AppConfig::load();
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().display(), "config error: could not determine platform project directories");
    EXPECT_EQ(AppConfig::default_config().data_dir, fs::path("."));
    EXPECT_EQ(AppConfig::default_config().db_path, fs::path(".") / "ternik.db");
    EXPECT_EQ(load_theme_key(), std::nullopt);
    EXPECT_EQ(save_preferences("a", "b", std::nullopt).error().message(), "could not determine config directory");
}

TEST_F(ConfigEnv, DefaultTakesTheModelPathFromTheEnvironmentOnly) {
    // load() would take this path from the file; default_config() must ignore it.
    write_file(config_dir() / "config.toml", "ai_model_path = /file\n");
    EXPECT_EQ(AppConfig::default_config().ai_model_path, std::nullopt);
    setenv("TERNIK_AI_MODEL_PATH", "/env", 1);
    EXPECT_EQ(AppConfig::default_config().ai_model_path, fs::path("/env"));
    EXPECT_EQ(AppConfig::default_config().data_dir, data_dir());
}

TEST_F(ConfigEnv, LoadingNarrowsADataDirectoryOpenToOthers) {
    fs::create_directories(data_dir());
    // Sets the mode outright, because what create_directories leaves depends on the umask.
    fs::permissions(data_dir(), fs::perms(0755));
    ASSERT_TRUE(AppConfig::load());
    // The mask keeps the nine read, write and execute bits, so 0755 must have become 0700, and
    // set-id or sticky bits do not disturb the comparison.
    EXPECT_EQ(static_cast<unsigned>(fs::status(data_dir()).permissions()) & 0777u, 0700u);
}

// Goes through load(), which shows that loading runs the migration by itself. The directory moves
// whole, attachments included, and the files named after the old database get the new name with
// their suffix kept: vornick.db-wal becomes ternik.db-wal. No -shm file existed, so none may
// appear.
TEST_F(ConfigEnv, MigratesLegacyDirectoryAndRenamesItsDatabase) {
    write_file(legacy_dir("vornick") / "vornick.db", "db");
    write_file(legacy_dir("vornick") / "vornick.db-wal", "wal");
    write_file(legacy_dir("vornick") / "attachments" / "a.bin", "x");
    auto cfg = AppConfig::load();
    ASSERT_TRUE(cfg);
    EXPECT_FALSE(fs::exists(legacy_dir("vornick")));
    EXPECT_EQ(read_file(data_dir() / "ternik.db"), "db");
    EXPECT_EQ(read_file(data_dir() / "ternik.db-wal"), "wal");
    EXPECT_FALSE(fs::exists(data_dir() / "ternik.db-shm"));
    EXPECT_FALSE(fs::exists(data_dir() / "vornick.db"));
    EXPECT_EQ(read_file(data_dir() / "attachments" / "a.bin"), "x");
}

TEST_F(ConfigEnv, MailDatabaseWinsAsOneSet) {
    // Both databases in the moved directory: the mail set is moved last and replaces
    // the vornick set whole, so vornick's log does not stay beside mail's database.
    write_file(legacy_dir("vornick") / "vornick.db", "v-db");
    write_file(legacy_dir("vornick") / "vornick.db-wal", "v-wal");
    write_file(legacy_dir("vornick") / "vornick.db-shm", "v-shm");
    write_file(legacy_dir("vornick") / "mail.db", "m-db");
    migrate_legacy_data_dir(data_dir());
    EXPECT_EQ(read_file(data_dir() / "ternik.db"), "m-db");
    // The mail set had neither a -wal nor a -shm file, so one found here could only be a leftover
    // of the vornick set.
    EXPECT_FALSE(fs::exists(data_dir() / "ternik.db-wal"));
    EXPECT_FALSE(fs::exists(data_dir() / "ternik.db-shm"));
}

TEST_F(ConfigEnv, MovesTheMailDirectoryOnlyWhenItHoldsALegacyDatabase) {
    // ~/.local/share/mail may be another program's directory.
    write_file(legacy_dir("mail") / "inbox.mbox", "someone else's mail");
    migrate_legacy_data_dir(data_dir());
    EXPECT_TRUE(fs::exists(legacy_dir("mail") / "inbox.mbox"));
    EXPECT_FALSE(fs::exists(data_dir()));

    // A mail.db is what marks the directory as the program's own. The second call then moves all
    // of it, so the old path is gone afterwards, inbox.mbox included.
    write_file(legacy_dir("mail") / "mail.db", "m-db");
    write_file(legacy_dir("mail") / "mail.db-shm", "m-shm");
    migrate_legacy_data_dir(data_dir());
    EXPECT_FALSE(fs::exists(legacy_dir("mail")));
    EXPECT_EQ(read_file(data_dir() / "ternik.db"), "m-db");
    EXPECT_EQ(read_file(data_dir() / "ternik.db-shm"), "m-shm");
}

// A vornick directory without a database must neither be moved nor end the search: the mail
// directory is still considered and supplies the database.
TEST_F(ConfigEnv, VornickDirectoryWithoutDatabaseIsPassedOver) {
    fs::create_directories(legacy_dir("vornick") / "cache");
    write_file(legacy_dir("mail") / "mail.db", "m-db");
    migrate_legacy_data_dir(data_dir());
    EXPECT_TRUE(fs::exists(legacy_dir("vornick") / "cache"));
    EXPECT_EQ(read_file(data_dir() / "ternik.db"), "m-db");
}

// An existing data directory stops the whole migration, the renaming inside it included. The stray
// vornick.db already there keeps its name and content.
TEST_F(ConfigEnv, NothingMovesWhenTheDataDirectoryExists) {
    fs::create_directories(data_dir());
    write_file(legacy_dir("vornick") / "vornick.db", "db");
    write_file(data_dir() / "vornick.db", "stray");
    migrate_legacy_data_dir(data_dir());
    EXPECT_TRUE(fs::exists(legacy_dir("vornick") / "vornick.db"));
    EXPECT_EQ(read_file(data_dir() / "vornick.db"), "stray");
    EXPECT_FALSE(fs::exists(data_dir() / "ternik.db"));
}

namespace {

// Collects what the program logs while it lives.
class LogCapture {
public:
    // The sink keeps a reference to out_, not a copy, so what is logged can be read through text()
    // at once.
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
        core::log::init();
        core::log::sinks()->add_sink(sink_);
    }
    // The program's sink list outlives this object. A sink left in it would go on writing to a
    // stream that no longer exists.
    ~LogCapture() { core::log::sinks()->remove_sink(sink_); }
    // The sink's mutex guards its writes but not this read, so call it when no other thread is
    // logging.
    std::string text() const { return out_.str(); }

private:
    // Must stay declared before sink_: members are built in order, and the sink is given a
    // reference to this stream.
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace

// Start-up reads both files; one that is not a small regular file must neither hang
// nor throw, and leaves the defaults with a word in the log.
TEST_F(ConfigEnv, OnlySmallRegularFilesAreRead) {
    struct Case {
        const char* name;
        // Puts the unusual object at the given path, making the parent directories where needed,
        // as the loop removes the config directory before each round.
        std::function<void(const fs::path&)> make;
    };
    // Opening a FIFO for reading waits until a writer appears, and /dev/zero has no end, so a
    // plain read would hang on the first and not finish on the second.
    const std::vector<Case> cases = {
        {"a directory", [](const fs::path& p) { fs::create_directories(p); }},
        {"a FIFO",
         [](const fs::path& p) {
             fs::create_directories(p.parent_path());
             ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
         }},
        {"a link to /dev/zero",
         [](const fs::path& p) {
             fs::create_directories(p.parent_path());
             fs::create_symlink("/dev/zero", p);
         }},
        {"a file past the cap",
         [](const fs::path& p) {
             // The sound settings come first and the padding is one comment line of 204800 hashes.
             // Only the size speaks against this file, and a reader that merely stopped at the cap
             // would still pick up dark and file-id, which the checks below would notice.
             std::string big = "theme = \"dark\"\ngoogle_client_id = file-id\n";
             big += std::string(200 * 1024, '#') + "\n";
             write_file(p, big);
         }},
    };
    const auto defaults = AppConfig::default_config();
    for (const auto& c : cases) {
        for (const char* file : {"config.toml", "preferences.toml"}) {
            SCOPED_TRACE(std::string(c.name) + " as " + file);
            const fs::path p = config_dir() / file;
            fs::remove_all(config_dir());
            c.make(p);
            // Made anew for each round, so a message from an earlier case cannot satisfy the log
            // check.
            LogCapture log;
            // Runs on its own thread so that a hang can be noticed. The "<error>" text stands for
            // a failed load() and differs from the default id, so the comparison below reports it.
            auto run = std::async(std::launch::async, [] {
                auto cfg = AppConfig::load();
                return std::make_pair(cfg ? cfg->google_client_id : std::string("<error>"), load_theme_key());
            });
            // A future from std::async waits in its destructor, so simply leaving the round would
            // hang the test itself. The reader has to be released first.
            if (run.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                ADD_FAILURE() << "start-up hangs";
                // Lets a reader blocked on the FIFO go on, so the test can end.
                const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
                // With O_NONBLOCK the open does not wait for a reader but fails with ENXIO when
                // there is none, hence the check for a negative descriptor.
                if (fd >= 0) ::close(fd);
                run.wait();
                continue;
            }
            std::pair<std::string, std::optional<std::string>> got;
            // get() rethrows on this thread whatever the loading thread threw, so this is where an
            // exception from loading would show up.
            ASSERT_NO_THROW(got = run.get());
            EXPECT_EQ(got.first, defaults.google_client_id);
            EXPECT_EQ(got.second, std::nullopt);
            EXPECT_NE(log.text().find(p.filename().string()), std::string::npos) << log.text();
        }
    }
    // A symbolic link to a small file is still a plain file to read.
    fs::remove_all(config_dir());
    fs::create_directories(config_dir());
    // What counts is the target and not the link: the link to /dev/zero was refused above, while
    // this one leads to a small regular file and is read.
    write_file(home_.path() / "prefs-elsewhere.toml", "theme = \"dark\"\n");
    fs::create_symlink(home_.path() / "prefs-elsewhere.toml", config_dir() / "preferences.toml");
    EXPECT_EQ(load_theme_key(), "dark");
}
