#pragma once
// Test support: a tiny program over std::string messages whose boot task, update
// and subscriptions the test supplies; every message is recorded.

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ui/kit/application.h"
#include "ui/kit/host.h"
#include "ui/kit/text.h"
#include "ui/support/qt_env.h"

namespace kit_test {

using Msg = std::string;

struct World {
    std::vector<Msg> got;
    std::vector<std::chrono::steady_clock::time_point> when;
    ui::kit::Handle handle;
    std::optional<ui::kit::WindowId> window;
};

struct Script {
    std::function<ui::kit::Task<Msg>(World&)> boot;
    std::function<ui::kit::Task<Msg>(World&, const Msg&)> update;
    std::function<ui::kit::Subscription<Msg>(const World&)> subscription;
    std::function<ui::kit::Element<Msg>(const World&, ui::kit::WindowId)> view;
};

// The program's state lives in the application; `world` mirrors it for the test.
inline std::unique_ptr<ui::kit::Application> start(Script s, World*& world) {
    static World* slot = nullptr;
    ui::kit::Program<World, Msg> p;
    p.boot = [s]() {
        std::pair<World, ui::kit::Task<Msg>> out;
        out.second = s.boot ? s.boot(out.first) : ui::kit::Task<Msg>();
        return out;
    };
    p.update = [s](World& w, Msg m) {
        slot = &w;
        w.got.push_back(m);
        w.when.push_back(std::chrono::steady_clock::now());
        return s.update ? s.update(w, m) : ui::kit::Task<Msg>();
    };
    p.view = [s](const World& w, ui::kit::WindowId id) -> ui::kit::Element<Msg> {
        if (s.view) return s.view(w, id);
        return ui::kit::text("window");
    };
    p.title = [](const World&, ui::kit::WindowId) { return std::string("test window"); };
    p.theme = [](const World&, ui::kit::WindowId) { return ui::kit::Theme(ui::kit::ThemeName::Dark); };
    p.subscription = [s](const World& w) {
        slot = const_cast<World*>(&w);
        return s.subscription ? s.subscription(w) : ui::kit::Subscription<Msg>();
    };
    auto app = ui::kit::make_application(std::move(p));
    app->start();
    world = slot;
    return app;
}

// A boot that opens one window and remembers its id.
inline ui::kit::Task<Msg> open_window(World& w, ui::kit::Size size = {320, 200}) {
    ui::kit::window::Settings ws;
    ws.size = size;
    auto [id, task] = ui::kit::window::open<Msg>(ws);
    w.window = id;
    return task;
}

// Sleeps on the async runtime, then yields `m`.
inline boost::asio::awaitable<Msg> after(std::chrono::milliseconds d, Msg m) {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
    co_await t.async_wait(boost::asio::use_awaitable);
    co_return m;
}

}  // namespace kit_test
