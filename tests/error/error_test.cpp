/*
 * Checks the two texts an AppError yields, and that a Result holds either a value or an AppError.
 * The texts are compared row by row from a table, and the Result cases cover success, failure and
 * the void form.
 */
#include "error/error.h"

#include <gtest/gtest.h>

using core::AppError;

TEST(AppError, DisplayTextsCarryTheKindPrefix) {
    struct Case {
        AppError error;
        const char* display;
        const char* debug;
    };
    // The last row separates the two forms: display keeps the quotes and the newline raw, while
    // debug writes each as a backslash escape.
    const Case cases[] = {
        {AppError::network("x"), "network error: x", "Network(\"x\")"},
        {AppError::auth("x"), "authentication error: x", "Auth(\"x\")"},
        {AppError::database("x"), "database error: x", "Database(\"x\")"},
        {AppError::provider("x"), "provider error: x", "Provider(\"x\")"},
        {AppError::parse("x"), "parse error: x", "Parse(\"x\")"},
        {AppError::io("x"), "io error: x", "Io(\"x\")"},
        {AppError::config("x"), "config error: x", "Config(\"x\")"},
        {AppError::other("x"), "x", "Other(\"x\")"},
        {AppError::other("say \"hi\"\n"), "say \"hi\"\n", "Other(\"say \\\"hi\\\"\\n\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(AppError, ResultCarriesValueOrError) {
    core::Result<int> ok = 3;
    core::Result<int> bad = AppError::io("gone");
    core::Result<void> none;
    EXPECT_EQ(*ok, 3);
    // Fatal on failure, because error() on the next line needs a Result that holds an error.
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), AppError::Kind::Io);
    EXPECT_TRUE(none);
    EXPECT_THROW((void)bad.value(), std::runtime_error);
}
