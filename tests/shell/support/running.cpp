/*
 * Boots the program with a fixed clock and wraps its update to record the state's address and each
 * message's name.
 */
#include "shell/support/running.h"

#include "app/message.h"
#include "app/run.h"
#include "kit/host.h"

namespace shell_test {

QWidget* Running::window() const { return application->host().window(application->windows()[0]); }

std::unique_ptr<Running> start() {
    auto r = std::make_unique<Running>();
    app::Settings settings;
    settings.clock = [] { return std::int64_t{1'800'000'000}; };
    auto program = app::program(settings);
    auto update = program.update;
    // The Running sits on the heap, so this pointer stays good when the unique_ptr is returned.
    Running* raw = r.get();
    program.update = [update, raw](app::App& state, app::Message m) {
        raw->state = &state;
        raw->seen.emplace_back(app::message::name(m));
        return update(state, std::move(m));
    };
    r->application = kit::make_application(std::move(program));
    r->application->start();
    return r;
}

}  // namespace shell_test
