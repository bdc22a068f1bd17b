// The bridge from the menu's blocking receiver to the update loop: a thread of its own
// waits on the receiver and feeds an unbounded channel; the stream body on the runtime
// forwards each id as a MenuItem message.

#include <thread>

#include "app/menu.h"
#include "core/log.h"
#include "platform/runtime.h"
#include "kit/menu_bar.h"

namespace asio = boost::asio;

namespace app::menu::imp {

kit::Stream<Message> menu_event_stream() {
    return kit::Stream<Message>([](kit::Sender<Message> out) -> asio::awaitable<void> {
        auto [tx, ids] = kit::channel<std::string>(co_await asio::this_coro::executor);
        try {
            std::thread([tx = std::move(tx)]() mutable {
                auto& rx = kit::menu::receiver();
                while (auto id = rx.recv())
                    if (!tx.send(std::move(*id))) break;
            }).detach();
        } catch (const std::system_error& e) {
            core::log::get("app::menu")->warn("menu bridge thread could not start: {}", e.what());
        }
        // Named, not a temporary inside co_await (cmake/Compiler.cmake).
        kit::Sender<std::string> forward(
            [out](std::string id) { return out.send(Message(message::MenuItem{std::move(id)})); });
        auto body = ids.body();
        co_await body(std::move(forward));
    });
}

}  // namespace app::menu::imp
