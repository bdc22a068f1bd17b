#pragma once
// The four long-lived event sources: keys no widget consumed, the minute timer, the
// menu bar's activations and window closes. The set is the same whatever the state.

#include <chrono>
#include <optional>

#include "app/message.h"
#include "kit/subscription.h"

namespace app::subscription {

inline constexpr std::chrono::seconds kSyncPeriod{60};

kit::Subscription<Message> subscription();
// A key press no widget captured, through the key map. A key held down acts again
// only when it moves (keymap::repeats): holding "e" archives one thread, not the inbox.
std::optional<Message> on_key(const kit::event::KeyPressed& press);
Message sync_tick(std::chrono::steady_clock::time_point at);

}  // namespace app::subscription
