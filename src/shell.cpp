// The one place that sees both the application core and the views: the per-window view
// and the program's run.

#include "app/run.h"

#include <chrono>

#include "app/subscription.h"
#include "core/log.h"
#include "kit/application.h"
#include "platform/memory.h"
#include "platform/outstanding.h"
#include "store/db.h"
#include "ui/root.h"
#include "ui/settings.h"

namespace app {

namespace {

kit::Element<Message> window_view(const App& app, kit::WindowId window) {
    if (app.settings_window && *app.settings_window == window) return ui::settings::view(app);
    return ui::root_view(app);
}

}  // namespace

kit::Program<App, Message> program(Settings settings) {
    kit::Program<App, Message> p;
    p.boot = [settings] { return App::boot(settings); };
    p.update = [](App& app, Message m) { return app.update(std::move(m)); };
    p.view = window_view;
    p.title = [](const App& app, kit::WindowId id) { return app.title(id); };
    p.theme = [](const App& app, kit::WindowId id) { return app.theme(id); };
    p.style = [](const App& app, const kit::Theme& t) { return app.style(t); };
    p.subscription = [](const App&) { return subscription::subscription(); };
    return p;
}

void set_up_process() {
    platform::memory::tune();
    // A store write held up by another program's lock gives up once the busy time-out
    // has passed; ending the process waits that long for the work on its way, no longer.
    platform::outstanding::set_wait(std::chrono::milliseconds(store::db::kBusyTimeoutMs));
}

core::Result<void> run() {
    set_up_process();
    core::log::init();
    kit::Settings kit;
    kit.default_text_size = 16;
    kit.antialiasing = true;
    return kit::run(program(Settings{}), kit);
}

}  // namespace app
