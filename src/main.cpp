// Ternik's entry file.

#include <cstdio>

#include "app/run.h"

// Runs the application; a failure goes to stderr with exit status 1.
int main() {
    auto result = app::run();
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().debug().c_str());
        return 1;
    }
    return 0;
}
