/*
 * Turns key presses, a timer, menu events and window closes into messages, merged into one batch;
 * the handlers here keep no state of their own.
 */
#include "app/subscription.h"

#include "app/keymap.h"
#include "app/menu.h"

namespace app::subscription {

using kit::Subscription;

Message sync_tick(std::chrono::steady_clock::time_point) { return message::SyncTick{}; }

std::optional<Message> on_key(const kit::event::KeyPressed& press) {
    // Tested before the key map is asked, so a dropped repeat produces no message; a first press
    // always goes on to handle_key.
    if (press.repeat && !keymap::repeats(press.key)) return std::nullopt;
    return keymap::handle_key(press.key, press.modifiers);
}

Subscription<Message> subscription() {
    return Subscription<Message>::batch({
        Subscription<Message>::keyboard(on_key),
        Subscription<Message>::every(kSyncPeriod, sync_tick),
        Subscription<Message>::run("menu-bar", menu::imp::menu_event_stream()),
        Subscription<Message>::window_closed([](kit::WindowId id) { return Message(message::WindowClosed{id}); }),
    });
}

}  // namespace app::subscription
