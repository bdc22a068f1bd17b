#include "platform/dirs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or clears an environment variable for the scope of a test.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~EnvVar() {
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
