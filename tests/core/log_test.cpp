/*
 * Checks that asking twice for one name gives the same logger, and another name a different one.
 */
#include "core/log.h"

#include <gtest/gtest.h>

TEST(Log, ModuleLoggerIsMadeOnceAndReused) {
    auto first = core::log::get("core::log_test");
    auto again = core::log::get("core::log_test");
    EXPECT_EQ(first, again);
    EXPECT_EQ(first->name(), "core::log_test");
    EXPECT_NE(core::log::get("core::other"), first);
}
