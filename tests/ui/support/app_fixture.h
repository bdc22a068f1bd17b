#pragma once
// Test support: a tiny program over std::string messages whose boot task, update
// and subscriptions the test supplies; every message is recorded.

#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/application.h"
#include "kit/host.h"
#include "kit/text.h"
#include "platform/runtime.h"
#include "ui/support/qt_env.h"

namespace kit_test {

using Msg = std::string;

struct World {
    std::vector<Msg> got;
    std::vector<std::chrono::steady_clock::time_point> when;
    kit::Handle handle;
    std::optional<kit::WindowId> window;
};

struct Script {
    std::function<kit::Task<Msg>(World&)> boot;
    std::function<kit::Task<Msg>(World&, const Msg&)> update;
    std::function<kit::Subscription<Msg>(const World&)> subscription;
    std::function<kit::Element<Msg>(const World&, kit::WindowId)> view;
};

// The program's state lives in the application; `world` mirrors it for the test.
inline std::unique_ptr<kit::Application> start(Script s, World*& world) {
    static World* slot = nullptr;
    kit::Program<World, Msg> p;
    p.boot = [s]() {
        std::pair<World, kit::Task<Msg>> out;
        out.second = s.boot ? s.boot(out.first) : kit::Task<Msg>();
        return out;
    };
    p.update = [s](World& w, Msg m) {
        slot = &w;
        w.got.push_back(m);
        w.when.push_back(std::chrono::steady_clock::now());
        return s.update ? s.update(w, m) : kit::Task<Msg>();
    };
    p.view = [s](const World& w, kit::WindowId id) -> kit::Element<Msg> {
        if (s.view) return s.view(w, id);
        return kit::text("window");
    };
    p.title = [](const World&, kit::WindowId) { return std::string("test window"); };
    p.theme = [](const World&, kit::WindowId) { return kit::Theme(kit::ThemeName::Dark); };
    p.subscription = [s](const World& w) {
        slot = const_cast<World*>(&w);
        return s.subscription ? s.subscription(w) : kit::Subscription<Msg>();
    };
    auto app = kit::make_application(std::move(p));
    app->start();
    world = slot;
    return app;
}

// A boot that opens one window and remembers its id.
inline kit::Task<Msg> open_window(World& w, kit::Size size = {320, 200}) {
    kit::window::Settings ws;
    ws.size = size;
    auto [id, task] = kit::window::open<Msg>(ws);
    w.window = id;
    return task;
}

// Holds a blocking-pool thread for `d`, a step no abort interrupts, then yields `m`.
// `gone` is set once the body's frame has gone.
inline boost::asio::awaitable<Msg> uninterruptible(std::chrono::milliseconds d, std::shared_ptr<std::atomic<bool>> gone,
                                                   Msg m) {
    struct SetOnExit {
        std::shared_ptr<std::atomic<bool>> flag;
        ~SetOnExit() { *flag = true; }
    } on_exit{std::move(gone)};
    auto sleep = [d] {
        std::this_thread::sleep_for(d);
        return core::Result<void>();
    };
    auto step = platform::runtime::spawn_blocking(std::move(sleep));
    (void)co_await std::move(step);
    co_return m;
}

// Sleeps on the async runtime, then yields `m`.
inline boost::asio::awaitable<Msg> after(std::chrono::milliseconds d, Msg m) {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
    co_await t.async_wait(boost::asio::use_awaitable);
    co_return m;
}

}  // namespace kit_test
