// Loads a GGUF model file and times one to-do suggestion from a sample thread:
//   suggest_bench /path/to/model.gguf [runs]
// Prints the load time, each suggestion's time and the suggested to-do.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ai/extract.h"
#include "ai/mod.h"
#include "core/calendar.h"
#include "platform/runtime.h"

// Loads one engine, then feeds the same in-memory thread to extract_todo in every run, so load
// cost and per-run cost are reported separately. The engine comes through a shared handle and both
// are released before returning. Bad usage exits with 2 and a failed load with 1, while a failed
// run is only printed and still leaves the exit status at 0.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODEL.gguf [runs]\n", argv[0]);
        return 2;
    }
    // atoi gives 0 for text that is not a number, so "abc" or "0" becomes 1 run.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };

    core::types::Thread thread;
    thread.id = core::types::ThreadId("bench");
    thread.subject = "Invoice 2291 for March";
    core::types::Message m;
    m.from = core::types::Address{"Ann Lee", "ann@example.org"};
    // This is 13 March 2025, 12:00 UTC, and the same value is passed to extract_todo below, so the
    // "Friday the 14th" in the body is the next day.
    m.date = 1741867200;
    m.body_text =
        "Hi,\n\nplease find attached invoice 2291 for the March consulting work. Payment is due by Friday the "
        "14th; let me know if the purchase order number should appear on it.\n\nThanks,\nAnn";
    thread.messages.push_back(m);

    auto handle = std::make_shared<ai::EngineHandle>();
    ai::model::ModelEntry model_entry = ai::model::custom_entry(argv[1]);
    auto t0 = clock::now();
    auto engine = platform::runtime::block_on(ai::engine_for(handle, model_entry, argv[1]));
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().display().c_str());
        return 1;
    }
    std::printf("load: %.1f ms\n", ms(clock::now() - t0));
    for (int i = 0; i < runs; ++i) {
        auto t = clock::now();
        auto r = platform::runtime::block_on(
            ai::extract::extract_todo(*engine, thread, 1741867200, core::calendar::zone_or_utc("UTC")));
        double took = ms(clock::now() - t);
        if (!r) {
            std::printf("run %d: %.1f ms, failed: %s\n", i + 1, took, r.error().display().c_str());
            continue;
        }
        // The temporary from to_string lives until the whole printf call ends, so its c_str()
        // stays valid here.
        std::printf("run %d: %.1f ms, title \"%s\", notes \"%s\", due %s\n", i + 1, took, r->title.c_str(),
                    r->notes.c_str(), r->due_date ? std::to_string(*r->due_date).c_str() : "none");
    }
    handle->cached.reset();
    engine->reset();
    return 0;
}
