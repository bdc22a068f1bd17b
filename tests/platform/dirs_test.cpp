/*
 * Checks how the project directories follow from the environment, and how private directories are
 * created and narrowed on a real file system. EnvVar changes one variable for a scope and puts it
 * back, so cases don't leak into each other. The directory tests work inside a TempDir and compare
 * permission bits.
 */
#include "platform/dirs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

// Sets or clears an environment variable for the scope of a test.
class EnvVar {
public:
    // Keeps the name pointer without copying the text, so the name must outlive the object; the
    // literals used here do. The old value is copied before setenv, which may invalidate what
    // getenv returned.
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~EnvVar() {
        // A variable that was unset before is removed again, not left as an empty string.
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(ProjectDirs, FollowTheXdgVariablesAndTheirDefaults) {
    struct Case {
        std::optional<std::string> config_home, data_home;
        std::string config, data;
    };
    const std::string home = test_support::test_home().string();
    // The last row shows that an empty or a relative value counts as unset: both fall back to the
    // defaults under the home directory.
    const Case cases[] = {
        {std::nullopt, std::nullopt, home + "/.config/ternik", home + "/.local/share/ternik"},
        {"/x/conf", "/x/data", "/x/conf/ternik", "/x/data/ternik"},
        {"", "relative/dir", home + "/.config/ternik", home + "/.local/share/ternik"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        EnvVar a("XDG_CONFIG_HOME", c.config_home), b("XDG_DATA_HOME", c.data_home);
        auto dirs = platform::dirs::project_dirs("com", "halvoren", "ternik");
        ASSERT_TRUE(dirs.has_value());
        EXPECT_EQ(dirs->config_dir.string(), c.config);
        EXPECT_EQ(dirs->data_dir.string(), c.data);
    }
}

TEST(ProjectDirs, NoneWithoutAHome) {
    for (auto value : {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"rel"}}) {
        EnvVar h("HOME", value);
        EXPECT_FALSE(platform::dirs::project_dirs("com", "halvoren", "ternik").has_value());
    }
}

namespace {

unsigned dir_mode(const std::filesystem::path& p) {
    return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777u;
}

TEST(PrivateDirs, MissingLevelsAreMadeOwnerOnlyAndExistingOnesAreLeft) {
    namespace fs = std::filesystem;
    test_support::TempDir tmp;
    const fs::path open_dir = tmp.path() / "shared";
    fs::create_directory(open_dir);
    // Set explicitly, since the mode create_directory gives depends on the umask.
    fs::permissions(open_dir, fs::perms(0755));

    // A true result means failure, so success is checked with FALSE.
    ASSERT_FALSE(platform::dirs::create_private_dir(open_dir / "data" / "accounts"));
    EXPECT_EQ(dir_mode(open_dir), 0755u);
    EXPECT_EQ(dir_mode(open_dir / "data"), 0700u);
    EXPECT_EQ(dir_mode(open_dir / "data" / "accounts"), 0700u);
    EXPECT_FALSE(platform::dirs::create_private_dir(open_dir / "data"));  // already there

    {
        // The temporary stream closes at the end of the statement, so the file exists before the
        // checks.
        std::ofstream(tmp.path() / "file") << "x";
    }
    EXPECT_TRUE(platform::dirs::create_private_dir(tmp.path() / "file"));
    EXPECT_TRUE(platform::dirs::create_private_dir(tmp.path() / "file" / "below"));
}

TEST(PrivateDirs, NarrowingTakesOthersOff) {
    namespace fs = std::filesystem;
    test_support::TempDir tmp;
    const fs::path dir = tmp.path() / "data";
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms(0755));
    EXPECT_FALSE(platform::dirs::narrow_to_owner(dir));
    EXPECT_EQ(dir_mode(dir), 0700u);
    // A missing directory is not reported as an error.
    EXPECT_FALSE(platform::dirs::narrow_to_owner(tmp.path() / "missing"));
}

}  // namespace
