// The randomized check of the thread list against the store (support/list_model.h): the
// sequences it found, each a fault since mended, and a bounded run of new ones. A longer
// run is bench/list_model_check.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "support/list_model.h"
#include "support/temp_dir.h"

namespace {

using app_test::model::World;

// Sequences the check found, as it printed them: what failed, and the steps.
struct Found {
    const char* failure;
    const char* steps;
};
const Found kFound[] = {
    {"a block undone before its result, whose undo failed: the sender's other thread left the list", "b !z"},
    {"a block undone before its result: a read asked meanwhile lacked the other thread it brought back", "b gi z"},
    {"a failed mark-read on opening a thread: the list showed it read", "o U !k"},
    {"opening a read thread again counted as a change of its read state, so its failed mark-read stayed",
     "j o !j o"},
    {"a failed undo made its change again over a later change of the same flag", "U !z I"},
    {"an undo failing after its change had failed showed the change again", "!d !z"},
    {"an undo failing, then another change and its undo", "d !z d z"},
    {"a dismiss in the Trash undone: the store puts the thread into the Inbox", "g# d r1 z gi"},
    {"a failed mark unread, then a failed mark read on opening the thread: the list showed it unread", "!U !o"},
    {"search cleared, then another account shown: the cleared search's list of the other account showed",
     "/t3 / scope:me s r2"},
};

TEST(ListModel, SequencesItFoundKeepTheRules) {
    test_support::TempDir dir;
    World world(dir.path() / "mail.db");
    for (const auto& f : kFound) {
        SCOPED_TRACE(f.steps);
        const auto failure = world.run(app_test::model::parse(f.steps));
        EXPECT_FALSE(failure) << f.failure << ": " << failure.value_or("");
    }
}

std::uint64_t setting(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// Seeded, so a failure is found again from the seed; TERNIK_LIST_MODEL_SEED and
// TERNIK_LIST_MODEL_SEQUENCES change the run.
TEST(ListModel, RandomSequencesKeepTheRules) {
    test_support::TempDir dir;
    World world(dir.path() / "mail.db");
    const std::uint64_t seed = setting("TERNIK_LIST_MODEL_SEED", 61);
    const std::uint64_t count = setting("TERNIK_LIST_MODEL_SEQUENCES", 300);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::mt19937_64 rng(seed * 1'000'003 + i);
        const auto seq = app_test::model::random_sequence(rng, 24);
        if (const auto failure = world.run(seq)) {
            const auto shrunk = app_test::model::shrink(world, seq);
            ADD_FAILURE() << "sequence " << i << " of seed " << seed << " failed: " << *failure
                          << "\nshrunk, as a row of kFound:\n"
                          << app_test::model::as_row(shrunk, world.run(shrunk).value_or("?"));
            return;
        }
    }
}

}  // namespace
