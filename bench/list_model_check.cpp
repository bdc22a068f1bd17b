// The randomized check of the thread list (tests/app/support/list_model.h), run long:
//   list_model_check [--sequences N] [--seed S] [--length L] [--dir DIR] [--steps "e gs z"]
// Runs N sequences of L steps from seed S, prints each failure shrunk as a table row for
// tests/app/list_model_test.cpp, and how many ran (or only the sequence --steps gives).
// Exits 1 when one failed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "support/list_model.h"

int main(int argc, char** argv) {
    std::uint64_t sequences = 10'000, seed = 61, length = 24;
    std::string steps;  // one sequence to run, as a table row writes it
    std::filesystem::path dir = std::filesystem::temp_directory_path() / fmt::format("list_model_{}", ::getpid());
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--sequences") sequences = std::strtoull(argv[i + 1], nullptr, 10);
        if (flag == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
        if (flag == "--length") length = std::strtoull(argv[i + 1], nullptr, 10);
        if (flag == "--dir") dir = argv[i + 1];
        if (flag == "--steps") steps = argv[i + 1];
    }
    std::filesystem::create_directories(dir);
    int failed = 0;
    {
        app_test::model::World world(dir / "mail.db");
        if (!steps.empty()) {
            const auto failure = world.run(app_test::model::parse(steps));
            fmt::print("{}\n", failure.value_or("no failure"));
            failed = failure ? 1 : 0;
            sequences = 0;
        }
        std::set<std::string> seen;
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t i = 0; i < sequences; ++i) {
            std::mt19937_64 rng(seed * 1'000'003 + i);
            const auto seq = app_test::model::random_sequence(rng, length);
            if (!world.run(seq)) continue;
            ++failed;
            const auto shrunk = app_test::model::shrink(world, seq);
            const std::string row = app_test::model::as_row(shrunk, world.run(shrunk).value_or("?"));
            if (seen.insert(row).second) fmt::print("sequence {}: {}\n", i, row);
            std::fflush(stdout);
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fmt::print("{} sequences of {} steps from seed {}: {} failed, {} distinct; {:.1f} s\n", sequences, length, seed,
                   failed, seen.size(), secs);
    }
    std::filesystem::remove_all(dir);
    return failed ? 1 : 0;
}
