/*
 * Runs the tests with HOME in a temporary directory and the listed variables unset.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace test_support {

namespace {
TempDir* g_home = nullptr;
}

// Valid only while main runs the tests, since g_home is null before and after.
const std::filesystem::path& test_home() { return g_home->path(); }

}  // namespace test_support

int main(int argc, char** argv) {
    // Test programs never see the real home directory.
    test_support::TempDir home;
    test_support::g_home = &home;
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("GOOGLE_CLIENT_ID");
    unsetenv("GOOGLE_CLIENT_SECRET");
    unsetenv("TERNIK_AI_MODEL_PATH");
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    // Cleared before home is destroyed, so the pointer never dangles.
    test_support::g_home = nullptr;
    return rc;
}
