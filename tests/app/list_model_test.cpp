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
    {"a thread taken back goes into the list shown only if it belongs there", "e gs z"},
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
