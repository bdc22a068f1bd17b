/*
 * Checks the palette's catalogue and its search: how many commands there are, which ones a query
 * finds and in what order, and how is_subsequence treats white space. An empty or blank query has
 * to return the catalogue in its own order. Results are compared by id, through ids().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/command.h"
#include "platform/names.h"

namespace {

using app::command::catalog;
using app::command::filter;

std::vector<std::string> ids(const std::vector<app::command::Command>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.emplace_back(c.id);
    return out;
}

TEST(Palette, CatalogueHasThirtySevenDistinctCommands) {
    const auto all = catalog();
    ASSERT_EQ(all.size(), 37u);
    std::set<std::string> seen;
    for (const auto& c : all) EXPECT_TRUE(seen.insert(std::string(c.id)).second) << c.id;
    EXPECT_EQ(all.front().id, "compose");
    EXPECT_EQ(all.back().id, "undo");
    // Tied to a position: a command inserted ahead of index 32 breaks this line although the hint
    // is unchanged.
    EXPECT_EQ(all[32].hint, platform::names::local("⌘,"));
}

TEST(Palette, FilterCases) {
    struct Case {
        const char* query;
        std::vector<std::string> want;  // empty with all = true: the whole catalogue
        bool all = false;
    };
    // The underscore in "reply_all" does not pass for a space, so that query finds nothing,
    // whereas the blanks around "archive" do not count.
    const std::vector<Case> cases = {
        {"", {}, true},
        {"  ", {}, true},
        {"mark unread", {"mark_unread"}},
        {"reply_all", {}},
        {"  archive ", {"archive", "go_archive"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        if (c.all) {
            EXPECT_EQ(ids(filter(c.query)), ids(catalog()));
        } else {
            EXPECT_EQ(ids(filter(c.query)), c.want);
        }
    }
}

TEST(Palette, GtiFindsGoToInboxFirst) {
    const auto got = ids(filter("GTI"));
    ASSERT_FALSE(got.empty());
    // The letters g, t and i occur in that order in "go to inbox", and their case does not matter.
    EXPECT_EQ(got.front(), "go_inbox");
}

TEST(Palette, WideSpaceInTheNeedleIsSkippedButNotInTheText) {
    // U+3000 between "go" and "to" is white space: skipped like an ASCII space.
    EXPECT_TRUE(app::command::is_subsequence("go\u3000to", "go to inbox"));
    // The g is matched and the space skipped, but no text is left for the o.
    EXPECT_FALSE(app::command::is_subsequence("g o", "g"));
    EXPECT_TRUE(app::command::is_subsequence("", "anything"));
    // A space in the text is an ordinary character, not a wildcard.
    EXPECT_FALSE(app::command::is_subsequence("ab", "a c"));
}

TEST(Palette, SingleLetterKeepsCommandsWhoseTextHoldsIt) {
    for (const auto& c : filter("c")) {
        std::string text = std::string(c.title) + " " + std::string(c.keywords);
        std::transform(text.begin(), text.end(), text.begin(), ::tolower);
        EXPECT_NE(text.find('c'), std::string::npos) << c.id;
    }
    EXPECT_LT(filter("c").size(), catalog().size());
}

}  // namespace
